package android.content.pm;

/** What the package manager tells about one package. */
public class PackageInfo {
    public String packageName;
    public String versionName;
    public int versionCode;
    public ApplicationInfo applicationInfo;
    public Signature[] signatures;
}
