package android.content.pm;

import android.os.Bundle;

/** The application's label and meta-data. */
public class ApplicationInfo {
    public String packageName;
    public Bundle metaData;
    String label;

    public CharSequence loadLabel(PackageManager pm) {
        org.virelune.device.Device.fault(ApplicationInfo.class, "loadLabel");
        return new StringBuilder(label == null ? packageName : label);
    }
}
