package com.google.android.gms.common;

import android.content.Context;
import org.virelune.device.Device;

/** Whether Google Play services are usable: the profile's "google_play_status" (0 is available). */
public class GoogleApiAvailability {
    private static final GoogleApiAvailability INSTANCE = new GoogleApiAvailability();

    public static GoogleApiAvailability getInstance() {
        Device.fault(GoogleApiAvailability.class, "getInstance");
        return INSTANCE;
    }

    public int isGooglePlayServicesAvailable(Context context) {
        Device.fault(GoogleApiAvailability.class, "isGooglePlayServicesAvailable");
        return (int) Device.integer(Device.top(), "google_play_status", 0);
    }
}
