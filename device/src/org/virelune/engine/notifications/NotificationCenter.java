package org.virelune.engine.notifications;

import org.virelune.device.Device;
import org.virelune.device.Notifications;

/** The engine's notification plugin (Android 8.0 and newer): it chooses the ids. */
public final class NotificationCenter {
    private NotificationCenter() {}

    public static int schedule(NotificationConfig config) {
        Device.fault(NotificationCenter.class, "schedule");
        return Notifications.schedule("plugin", -1, config.secondsFromNow, config.title, config.subtitle);
    }

    public static void cancel(int id) {
        Device.fault(NotificationCenter.class, "cancel");
        Notifications.cancel("plugin", id);
    }

    public static void cancelAll() {
        Device.fault(NotificationCenter.class, "cancelAll");
        Notifications.cancelAll("plugin");
    }

    public static int[] pending() { return Notifications.pending("plugin"); }
}
