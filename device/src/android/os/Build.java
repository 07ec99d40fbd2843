package android.os;

/** What the device is: its API level comes from the profile's "sdk_int". */
public final class Build {
    private Build() {}

    public static final class VERSION {
        private VERSION() {}

        // Not final: the device sets it from the profile at the start of each run.
        public static int SDK_INT = 33;
    }
}
