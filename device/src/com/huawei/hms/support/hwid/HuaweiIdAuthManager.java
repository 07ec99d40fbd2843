package com.huawei.hms.support.hwid;

import android.app.Activity;
import com.huawei.hms.support.hwid.request.HuaweiIdAuthParams;
import com.huawei.hms.support.hwid.service.HuaweiIdAuthService;
import org.virelune.device.Device;

/** The entry point of Huawei ID sign-in. */
public final class HuaweiIdAuthManager {
    private HuaweiIdAuthManager() {}

    public static HuaweiIdAuthService getService(Activity activity, HuaweiIdAuthParams params) {
        Device.fault(HuaweiIdAuthManager.class, "getService");
        if (activity == null || params == null) throw new NullPointerException(activity == null ? "activity" : "params");
        return new HuaweiIdAuthService(params);
    }
}
