package com.huawei.hms.support.hwid.service;

import android.app.Activity;
import android.content.Intent;
import com.huawei.hmf.tasks.Task;
import com.huawei.hms.common.ApiException;
import com.huawei.hms.support.api.client.Status;
import com.huawei.hms.support.hwid.request.HuaweiIdAuthParams;
import com.huawei.hms.support.hwid.result.AuthHuaweiId;
import java.util.Map;
import org.virelune.device.ActivityResults;
import org.virelune.device.Device;

/**
 * Huawei ID sign-in on the simulated device, answered from the profile's
 * "huawei_account" section: the account, what the sign-in screen answers and
 * whether a silent sign-in succeeds.
 */
public final class HuaweiIdAuthService {
    static final String ACTION = "com.huawei.hms.account.SIGN_IN";
    /** The sign-in status codes the device answers with. */
    public static final int CANCELLED = 2012, FAILED = 2002, NOT_LOGGED_IN = 2001;

    static {
        ActivityResults.register(HuaweiIdAuthService::answerScreen);
    }

    private final HuaweiIdAuthParams params;

    public HuaweiIdAuthService(HuaweiIdAuthParams params) { this.params = params; }

    private static Map<String, Object> profile() { return Device.section("huawei_account"); }

    /** The profile's account with what the parameters asked for. */
    public static AuthHuaweiId account(boolean idToken, boolean accessToken, boolean code) {
        Map<String, Object> a = Device.sectionOf(profile(), "account");
        return new AuthHuaweiId(Device.text(a, "open_id", "simulated-open-id"), Device.text(a, "union_id", "simulated-union-id"),
                Device.text(a, "display_name", "Player"),
                idToken ? Device.text(a, "id_token", "simulated-huawei-id-token") : null,
                accessToken ? Device.text(a, "access_token", "simulated-huawei-access-token") : null,
                code ? Device.text(a, "authorization_code", "simulated-authorization-code") : null);
    }

    public Intent getSignInIntent() {
        Device.fault(HuaweiIdAuthService.class, "getSignInIntent");
        Intent i = new Intent(ACTION);
        i.putExtra("idToken", String.valueOf(params.idTokenRequested()));
        i.putExtra("accessToken", String.valueOf(params.accessTokenRequested()));
        i.putExtra("authorizationCode", String.valueOf(params.authorizationCodeRequested()));
        return i;
    }

    private static ActivityResults.Answer answerScreen(Intent intent, int requestCode) {
        if (!ACTION.equals(intent.getAction())) return null;
        Map<String, Object> p = profile();
        String answer = Device.text(p, "screen", "success");
        Device.log("Huawei ID sign-in screen opened");
        Intent data = new Intent();
        int result = Activity.RESULT_CANCELED;
        if ("success".equals(answer)) {
            AuthHuaweiId a = account("true".equals(intent.peekExtra("idToken")), "true".equals(intent.peekExtra("accessToken")),
                    "true".equals(intent.peekExtra("authorizationCode")));
            data.putExtra("statusCode", "0");
            data.putExtra("openId", a.getOpenId());
            data.putExtra("unionId", a.getUnionId());
            data.putExtra("displayName", a.getDisplayName());
            data.putExtra("idToken", a.getIdToken());
            data.putExtra("accessToken", a.getAccessToken());
            data.putExtra("authorizationCode", a.getAuthorizationCode());
            result = Activity.RESULT_OK;
            Device.log("Huawei ID sign-in screen answered: success, " + a);
        } else {
            int code = "cancelled".equals(answer) ? CANCELLED : FAILED;
            data.putExtra("statusCode", String.valueOf(code));
            Device.log("Huawei ID sign-in screen answered: " + answer + " (status " + code + ")");
        }
        return new ActivityResults.Answer(result, data, Device.number(p, "screen_after_seconds", 0));
    }

    public Task<AuthHuaweiId> silentSignIn() {
        Device.fault(HuaweiIdAuthService.class, "silentSignIn");
        boolean ok = "success".equals(Device.text(profile(), "silent", "success"));
        Device.log("Huawei ID silent sign-in: " + (ok ? "success" : "fails (not logged in)"));
        return Task.later(() -> {
            if (!ok) throw new Task.Failure(new ApiException(new Status(NOT_LOGGED_IN)));
            return account(params.idTokenRequested(), params.accessTokenRequested(), params.authorizationCodeRequested());
        });
    }

    public Task<Void> signOut() {
        Device.fault(HuaweiIdAuthService.class, "signOut");
        Device.log("Huawei ID signed out");
        return Task.later(() -> null);
    }
}
