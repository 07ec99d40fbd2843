package com.quellor;

import android.app.Activity;
import org.virelune.device.Device;
import org.virelune.device.Notifications;

/** Local notifications on Android 7.1 and older: the caller gives the ids. */
public final class LocalNotificationHelper {
    private LocalNotificationHelper() {}

    public static void InitNotification(Activity activity, int icon, int color) {
        Device.fault(LocalNotificationHelper.class, "InitNotification");
        Device.log(String.format("notifications ready: icon %d, colour #%08X", icon, color));
    }

    public static void SendLocalNotification(Activity activity, int secondsAfter, String title, String text, int id) {
        Device.fault(LocalNotificationHelper.class, "SendLocalNotification");
        Notifications.schedule("companion", Math.max(0, id), secondsAfter, title, text);
    }

    public static void CancelAllLocalNotification(Activity activity, int flags) {
        Device.fault(LocalNotificationHelper.class, "CancelAllLocalNotification");
        Notifications.cancelAll("companion");
    }

    public static int[] pending() { return Notifications.pending("companion"); }
}
