package com.huawei.hms.support.api.client;

import android.app.Activity;
import android.content.Intent;
import org.virelune.device.Device;

/** An HMS status: a code, and the screen that resolves it when there is one. */
public class Status {
    public static final Status SUCCESS = new Status(0);

    private final int code;
    private final Intent resolution;

    public Status(int code) { this(code, null); }

    public Status(int code, Intent resolution) {
        this.code = code;
        this.resolution = resolution;
    }

    public int getStatusCode() { return code; }
    public boolean isSuccess() { return code == 0; }

    public boolean hasResolution() {
        Device.fault(Status.class, "hasResolution");
        return resolution != null;
    }

    public void startResolutionForResult(Activity activity, int requestCode) throws Exception {
        Device.fault(Status.class, "startResolutionForResult");
        if (resolution == null) throw new IllegalStateException("the status has no resolution");
        activity.startActivityForResult(resolution, requestCode);
    }

    @Override
    public String toString() { return "Status{statusCode=" + code + "}"; }
}
