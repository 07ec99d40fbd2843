package com.huawei.hms.jos;

import android.app.Activity;
import com.huawei.hms.support.hwid.result.AuthHuaweiId;
import org.virelune.device.Device;

/** The entry point of HMS game services. */
public final class JosApps {
    private JosApps() {}

    public static JosAppsClient getJosAppsClient(Activity activity, AuthHuaweiId huaweiId) {
        Device.fault(JosApps.class, "getJosAppsClient");
        if (activity == null) throw new NullPointerException("activity");
        return new JosAppsClient();
    }
}
