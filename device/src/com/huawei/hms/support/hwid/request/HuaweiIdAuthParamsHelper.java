package com.huawei.hms.support.hwid.request;

import org.virelune.device.Device;

/** Builds Huawei ID sign-in parameters; each setter returns the helper. */
public final class HuaweiIdAuthParamsHelper {
    private boolean idToken, accessToken, authorizationCode;

    public HuaweiIdAuthParamsHelper(HuaweiIdAuthParams from) {
        Device.fault(HuaweiIdAuthParamsHelper.class, "<init>");
        idToken = from.idToken;
        accessToken = from.accessToken;
        authorizationCode = from.authorizationCode;
    }

    public HuaweiIdAuthParamsHelper setIdToken() {
        Device.fault(HuaweiIdAuthParamsHelper.class, "setIdToken");
        idToken = true;
        return this;
    }

    public HuaweiIdAuthParamsHelper setAccessToken() {
        Device.fault(HuaweiIdAuthParamsHelper.class, "setAccessToken");
        accessToken = true;
        return this;
    }

    public HuaweiIdAuthParamsHelper setAuthorizationCode() {
        Device.fault(HuaweiIdAuthParamsHelper.class, "setAuthorizationCode");
        authorizationCode = true;
        return this;
    }

    public HuaweiIdAuthParams createParams() {
        Device.fault(HuaweiIdAuthParamsHelper.class, "createParams");
        return new HuaweiIdAuthParams(idToken, accessToken, authorizationCode);
    }
}
