package android.content;

import android.content.pm.PackageManager;
import android.content.res.Resources;
import java.io.File;
import org.virelune.device.Device;

/** The application's context on the simulated device. */
public abstract class Context {
    public static final String CLIPBOARD_SERVICE = "clipboard";

    private final PackageManager packageManager = new PackageManager();
    private final Resources resources = new Resources();
    private final ClipboardManager clipboard = new ClipboardManager();

    public String getPackageName() {
        Device.fault(Context.class, "getPackageName");
        return PackageManager.ownPackageName();
    }

    public PackageManager getPackageManager() {
        Device.fault(Context.class, "getPackageManager");
        return packageManager;
    }

    public Resources getResources() {
        Device.fault(Context.class, "getResources");
        return resources;
    }

    public File getObbDir() {
        Device.fault(Context.class, "getObbDir");
        Object dir = Device.get("obb_dir");
        return new File(dir != null ? String.valueOf(dir) : "/storage/emulated/0/Android/obb/" + getPackageName());
    }

    public Object getSystemService(String name) {
        Device.fault(Context.class, "getSystemService");
        return CLIPBOARD_SERVICE.equals(name) ? clipboard : null;
    }
}
