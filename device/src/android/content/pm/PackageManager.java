package android.content.pm;

import android.os.Bundle;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.virelune.device.Device;

/** Package data from the profile's "package" and "installed_packages". */
public class PackageManager {
    public static final int GET_SIGNATURES = 64;
    public static final int GET_META_DATA = 128;

    public static final String DEFAULT_PACKAGE = "org.virelune.sample";

    /** No package of that name is installed. */
    public static class NameNotFoundException extends Exception {
        private static final long serialVersionUID = 1L;
        public NameNotFoundException(String name) { super(name); }
    }

    public static String ownPackageName() {
        return Device.text(Device.section("package"), "name", DEFAULT_PACKAGE);
    }

    public List<PackageInfo> getInstalledPackages(int flags) {
        Device.fault(PackageManager.class, "getInstalledPackages");
        List<PackageInfo> list = new ArrayList<>();
        Object installed = Device.get("installed_packages");
        if (installed instanceof List) {
            for (Object name : (List<?>) installed) list.add(brief(String.valueOf(name)));
        } else {
            for (String name : new String[] {"com.android.vending", "com.google.android.gms", ownPackageName()})
                list.add(brief(name));
        }
        return list;
    }

    private static PackageInfo brief(String name) {
        PackageInfo info = new PackageInfo();
        info.packageName = name;
        return info;
    }

    public PackageInfo getPackageInfo(String packageName, int flags) throws NameNotFoundException {
        Device.fault(PackageManager.class, "getPackageInfo");
        if (packageName == null || !packageName.equals(ownPackageName())) throw new NameNotFoundException(packageName);
        Map<String, Object> p = Device.section("package");
        PackageInfo info = new PackageInfo();
        info.packageName = packageName;
        info.versionName = Device.text(p, "version_name", "2.0.15");
        info.versionCode = (int) Device.integer(p, "version_code", 20015);
        info.applicationInfo = applicationInfo(p, false);
        if ((flags & GET_SIGNATURES) != 0) {
            String hex = Device.text(p, "signature", "5a3c1e0f9b7d2a4c6e8f0b1d3f5a7c9e");
            info.signatures = hex == null ? null : new Signature[] {new Signature(fromHex(hex))};
        }
        return info;
    }

    public ApplicationInfo getApplicationInfo(String packageName, int flags) throws NameNotFoundException {
        Device.fault(PackageManager.class, "getApplicationInfo");
        if (packageName == null || !packageName.equals(ownPackageName())) throw new NameNotFoundException(packageName);
        return applicationInfo(Device.section("package"), (flags & GET_META_DATA) != 0);
    }

    private static ApplicationInfo applicationInfo(Map<String, Object> p, boolean withMetaData) {
        ApplicationInfo app = new ApplicationInfo();
        app.packageName = ownPackageName();
        app.label = Device.text(p, "label", "Virelune Sample");
        // An application that declares no meta-data has none at all, not an empty bundle.
        if (withMetaData && !(p.containsKey("meta_data") && p.get("meta_data") == null)) {
            Bundle b = new Bundle();
            Object md = p.get("meta_data");
            if (md instanceof Map) for (Map.Entry<?, ?> e : ((Map<?, ?>) md).entrySet())
                b.putString(String.valueOf(e.getKey()), e.getValue() == null ? null : String.valueOf(e.getValue()));
            app.metaData = b;
        }
        return app;
    }

    static byte[] fromHex(String hex) {
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        return out;
    }
}
