package android.content;

import android.net.Uri;
import java.util.HashMap;
import java.util.Map;
import org.virelune.device.Device;

/** An intent: an action, an address and text extras. */
public class Intent {
    public static final String ACTION_VIEW = "android.intent.action.VIEW";

    private String action;
    private Uri data;
    private final Map<String, String> extras = new HashMap<>();

    public Intent() {}

    public Intent(String action) { this.action = action; }

    public Intent(String action, Uri uri) {
        this.action = action;
        this.data = uri;
    }

    public String getAction() { return action; }
    public Uri getData() { return data; }

    public Intent putExtra(String name, String value) {
        extras.put(name, value);
        return this;
    }

    /** An extra as the device reads it (no fault of its own). */
    public String peekExtra(String name) { return extras.get(name); }

    public String getStringExtra(String name) {
        Device.fault(Intent.class, "getStringExtra");
        return extras.get(name);
    }
}
