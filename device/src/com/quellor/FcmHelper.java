package com.quellor;

import java.util.ArrayList;
import java.util.List;
import org.virelune.device.Device;

/**
 * The device's push-messaging token: the profile's "push_token" (null: none
 * ever), available from the start or after "push_token_after_seconds", when
 * each listener is told on a device thread of its own.
 */
public final class FcmHelper {
    private static final Object LOCK = new Object();
    private static final List<TokenRefreshListener> listeners = new ArrayList<>();
    private static boolean available;
    private static int generation;

    private FcmHelper() {}

    /** A new run of the device (Device.configure). */
    public static void reset() {
        final int gen;
        synchronized (LOCK) {
            listeners.clear();
            gen = ++generation;
            available = false;
        }
        double after = Device.number(Device.top(), "push_token_after_seconds", 0);
        if (after <= 0) {
            synchronized (LOCK) {
                available = true;
            }
            return;
        }
        Device.after(after, () -> arrive(gen));
    }

    private static void arrive(int gen) {
        List<TokenRefreshListener> told;
        synchronized (LOCK) {
            if (gen != generation) return;
            available = true;
            told = new ArrayList<>(listeners);
        }
        if (token() == null) return;
        Device.log("push token arrived");
        for (TokenRefreshListener l : told) Device.onDeviceThread("fcm-token", l::Refresh);
    }

    private static String token() {
        return Device.text(Device.top(), "push_token", "fcm-token-7f3a9c2e5b1d");
    }

    public static String GetToken() {
        Device.fault(FcmHelper.class, "GetToken");
        synchronized (LOCK) {
            if (!available) return null;
        }
        return token();
    }

    public static void SetTokenListener(TokenRefreshListener listener) {
        Device.fault(FcmHelper.class, "SetTokenListener");
        synchronized (LOCK) {
            listeners.add(listener);
        }
    }
}
