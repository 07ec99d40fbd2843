package android.app;

import android.content.Context;
import android.content.Intent;
import org.virelune.device.ActivityResults;
import org.virelune.device.Device;
import org.virelune.device.UiThread;

/** The game's activity on the simulated device. */
public class Activity extends Context {
    public static final int RESULT_OK = -1;
    public static final int RESULT_CANCELED = 0;

    private Intent intent;

    public void runOnUiThread(Runnable action) {
        Device.fault(Activity.class, "runOnUiThread");
        UiThread.run(action);
    }

    public Intent getIntent() {
        Device.fault(Activity.class, "getIntent");
        synchronized (this) {
            if (intent == null) {
                intent = new Intent("android.intent.action.MAIN");
                for (java.util.Map.Entry<String, Object> e : Device.section("intent_extras").entrySet())
                    intent.putExtra(e.getKey(), e.getValue() == null ? null : String.valueOf(e.getValue()));
            }
            return intent;
        }
    }

    public void startActivity(Intent intent) {
        Device.fault(Activity.class, "startActivity");
        if (Intent.ACTION_VIEW.equals(intent.getAction())) Device.log("page opened: " + intent.getData());
        else Device.log("activity started: " + intent.getAction());
    }

    public void startActivityForResult(Intent intent, int requestCode) {
        Device.fault(Activity.class, "startActivityForResult");
        Device.log("activity started for a result: request code " + requestCode);
        ActivityResults.start(this, intent, requestCode);
    }

    /** The result of an activity started for one; on the UI thread. */
    protected void onActivityResult(int requestCode, int resultCode, Intent data) {}

    /** The device delivers a result (ActivityResults). */
    public final void deliverResult(int requestCode, int resultCode, Intent data) {
        onActivityResult(requestCode, resultCode, data);
    }
}
