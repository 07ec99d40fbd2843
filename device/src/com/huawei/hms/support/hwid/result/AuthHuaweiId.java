package com.huawei.hms.support.hwid.result;

import org.virelune.device.Texts;

/** A signed-in Huawei ID, with the tokens and the code its parameters asked for. */
public final class AuthHuaweiId {
    private final String openId, unionId, displayName, idToken, accessToken, authorizationCode;

    public AuthHuaweiId(String openId, String unionId, String displayName, String idToken, String accessToken,
                        String authorizationCode) {
        this.openId = openId;
        this.unionId = unionId;
        this.displayName = displayName;
        this.idToken = idToken;
        this.accessToken = accessToken;
        this.authorizationCode = authorizationCode;
    }

    public String getOpenId() { return openId; }
    public String getUnionId() { return unionId; }
    public String getDisplayName() { return displayName; }
    public String getIdToken() { return idToken; }
    public String getAccessToken() { return accessToken; }
    public String getAuthorizationCode() { return authorizationCode; }

    // Tokens and codes are the player's secrets: only whether there is one shows.
    @Override
    public String toString() {
        return "AuthHuaweiId{openId=" + openId + ", displayName=" + displayName + ", idToken=" + Texts.hidden(idToken)
                + ", accessToken=" + Texts.hidden(accessToken) + ", authorizationCode=" + Texts.hidden(authorizationCode) + "}";
    }
}
