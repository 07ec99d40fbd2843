package com.quellor.helper;

import android.app.Activity;
import android.content.Intent;
import java.util.Map;
import java.util.WeakHashMap;
import org.virelune.device.Device;

/** A helper attached to an activity that reports every activity result to its listener. */
public class ActivityHelperFragment {
    private static final Map<Activity, ActivityHelperFragment> ATTACHED = new WeakHashMap<>();

    private final Activity activity;
    private volatile ActivityResult listener;

    private ActivityHelperFragment(Activity activity) { this.activity = activity; }

    public static boolean Create(Activity activity, ActivityResult listener) {
        Device.fault(ActivityHelperFragment.class, "Create");
        synchronized (ATTACHED) {
            ActivityHelperFragment f = ATTACHED.computeIfAbsent(activity, ActivityHelperFragment::new);
            f.listener = listener;
        }
        return true;
    }

    public static Object FindActivity(Activity activity) {
        Device.fault(ActivityHelperFragment.class, "FindActivity");
        synchronized (ATTACHED) {
            return ATTACHED.get(activity);
        }
    }

    public void startActivityForResult(Intent intent, int requestCode) {
        Device.fault(ActivityHelperFragment.class, "startActivityForResult");
        Device.log("activity started for a result: request code " + requestCode);
        org.virelune.device.ActivityResults.start(new Activity() {
            @Override
            protected void onActivityResult(int code, int resultCode, Intent data) {
                ActivityResult l = listener;
                if (l != null) l.onResult(code, resultCode, data);
            }
        }, intent, requestCode);
    }
}
