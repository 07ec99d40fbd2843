package android.net;

import org.virelune.device.Device;

/** An address, kept as the text it was parsed from. */
public final class Uri {
    private final String text;

    private Uri(String text) { this.text = text; }

    public static Uri parse(String text) {
        Device.fault(Uri.class, "parse");
        if (text == null) throw new NullPointerException("uriString");
        return new Uri(text);
    }

    @Override
    public String toString() { return text; }
}
