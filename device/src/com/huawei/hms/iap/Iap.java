package com.huawei.hms.iap;

import android.app.Activity;
import org.virelune.device.Device;

/** The entry point of HMS in-app purchases. */
public final class Iap {
    private Iap() {}

    public static IapClient getIapClient(Activity activity) {
        Device.fault(Iap.class, "getIapClient");
        if (activity == null) throw new NullPointerException("activity");
        return new IapClient();
    }
}
