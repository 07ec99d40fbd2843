package android.content;

import org.virelune.device.Device;

/** A labelled piece of clipboard text. */
public class ClipData {
    private final CharSequence label;
    private final CharSequence text;

    private ClipData(CharSequence label, CharSequence text) {
        this.label = label;
        this.text = text;
    }

    public static ClipData newPlainText(CharSequence label, CharSequence text) {
        Device.fault(ClipData.class, "newPlainText");
        return new ClipData(label, text);
    }

    public CharSequence getLabel() { return label; }
    public CharSequence getText() { return text; }
}
