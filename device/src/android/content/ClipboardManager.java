package android.content;

import org.virelune.device.Device;

/** The device's clipboard; what is put there is logged. */
public class ClipboardManager {
    private ClipData primary;

    public synchronized void setPrimaryClip(ClipData clip) {
        Device.fault(ClipboardManager.class, "setPrimaryClip");
        primary = clip;
        Device.log("clipboard: label " + Device.quote(clip.getLabel()) + ", text " + Device.quote(clip.getText()));
    }

    public synchronized ClipData getPrimaryClip() { return primary; }
}
