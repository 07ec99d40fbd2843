package com.huawei.hms.jos;

import org.virelune.device.Device;

/** The HMS game services client of an activity. */
public class JosAppsClient {
    public void init() {
        Device.fault(JosAppsClient.class, "init");
        Device.log("HMS game services initialised");
    }
}
