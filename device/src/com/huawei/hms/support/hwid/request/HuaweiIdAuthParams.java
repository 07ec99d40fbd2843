package com.huawei.hms.support.hwid.request;

/** What a Huawei ID sign-in asks for. */
public final class HuaweiIdAuthParams {
    public static final HuaweiIdAuthParams DEFAULT_AUTH_REQUEST_PARAM = new HuaweiIdAuthParams(false, false, false);

    final boolean idToken, accessToken, authorizationCode;

    HuaweiIdAuthParams(boolean idToken, boolean accessToken, boolean authorizationCode) {
        this.idToken = idToken;
        this.accessToken = accessToken;
        this.authorizationCode = authorizationCode;
    }

    public boolean idTokenRequested() { return idToken; }
    public boolean accessTokenRequested() { return accessToken; }
    public boolean authorizationCodeRequested() { return authorizationCode; }
}
