package com.google.android.gms.auth.api.signin;

import android.app.Activity;
import android.content.Intent;
import com.google.android.gms.common.api.CommonStatusCodes;
import com.google.android.gms.common.api.GoogleApiClient;
import com.google.android.gms.common.api.OptionalPendingResult;
import com.google.android.gms.common.api.PendingResult;
import com.google.android.gms.common.api.Status;
import java.util.Map;
import org.virelune.device.ActivityResults;
import org.virelune.device.Device;

/**
 * Google sign-in on the simulated device, answered from the profile's
 * "google_sign_in" section: the account, what the sign-in screen answers and
 * how a silent sign-in goes.
 */
public final class GoogleSignInApi {
    static final String ACTION = "com.google.android.gms.auth.GOOGLE_SIGN_IN";

    static {
        ActivityResults.register(GoogleSignInApi::answerScreen);
    }

    private static Map<String, Object> profile() { return Device.section("google_sign_in"); }

    private static GoogleSignInAccount account(GoogleSignInOptions options) {
        Map<String, Object> a = Device.sectionOf(profile(), "account");
        String token = options != null && options.serverClientId() != null
                ? Device.text(a, "id_token", "simulated-google-id-token") : null;
        return new GoogleSignInAccount(Device.text(a, "id", "108200000000000000001"),
                options != null && options.emailRequested() ? Device.text(a, "email", "player@example.com") : null,
                token);
    }

    public Intent getSignInIntent(GoogleApiClient client) {
        Device.fault(GoogleSignInApi.class, "getSignInIntent");
        if (client == null) throw new NullPointerException("client");
        GoogleSignInOptions o = client.signInOptions();
        Intent i = new Intent(ACTION);
        i.putExtra("emailRequested", String.valueOf(o != null && o.emailRequested()));
        if (o != null && o.serverClientId() != null) i.putExtra("serverClientId", o.serverClientId());
        return i;
    }

    private static ActivityResults.Answer answerScreen(Intent intent, int requestCode) {
        if (!ACTION.equals(intent.getAction())) return null;
        Map<String, Object> p = profile();
        String answer = Device.text(p, "screen", "success");
        double after = Device.number(p, "screen_after_seconds", 0);
        Device.log("Google sign-in screen opened");
        Intent data = new Intent();
        int result = Activity.RESULT_CANCELED;
        if ("success".equals(answer)) {
            GoogleSignInOptions o = new GoogleSignInOptions.Builder(GoogleSignInOptions.DEFAULT_SIGN_IN).build();
            if ("true".equals(intent.peekExtra("emailRequested"))) o = new GoogleSignInOptions.Builder(o).requestEmail().build();
            String server = intent.peekExtra("serverClientId");
            if (server != null) o = new GoogleSignInOptions.Builder(o).requestIdToken(server).build();
            GoogleSignInAccount a = account(o);
            data.putExtra("status", "0");
            data.putExtra("id", a.getId());
            data.putExtra("email", a.getEmail());
            data.putExtra("idToken", a.getIdToken());
            result = Activity.RESULT_OK;
            Device.log("Google sign-in screen answered: success, " + a);
        } else {
            int code = "cancelled".equals(answer) ? GoogleSignInStatusCodes.SIGN_IN_CANCELLED
                                                  : GoogleSignInStatusCodes.SIGN_IN_FAILED;
            data.putExtra("status", String.valueOf(code));
            Device.log("Google sign-in screen answered: " + answer + " (status " + code + ")");
        }
        return new ActivityResults.Answer(result, data, after);
    }

    public GoogleSignInResult getSignInResultFromIntent(Intent data) {
        Device.fault(GoogleSignInApi.class, "getSignInResultFromIntent");
        if (data == null) return null;
        String status = data.peekExtra("status");
        int code = status == null ? CommonStatusCodes.INTERNAL_ERROR : Integer.parseInt(status);
        GoogleSignInAccount a = code == CommonStatusCodes.SUCCESS
                ? new GoogleSignInAccount(data.peekExtra("id"), data.peekExtra("email"), data.peekExtra("idToken")) : null;
        return new GoogleSignInResult(a, new Status(code));
    }

    public OptionalPendingResult<GoogleSignInResult> silentSignIn(GoogleApiClient client) {
        Device.fault(GoogleSignInApi.class, "silentSignIn");
        if (client == null) throw new NullPointerException("client");
        Map<String, Object> p = profile();
        String mode = Device.text(p, "silent", "later");
        OptionalPendingResult<GoogleSignInResult> pending = new OptionalPendingResult<>();
        GoogleSignInResult r = "failed".equals(mode)
                ? new GoogleSignInResult(null, new Status(CommonStatusCodes.SIGN_IN_REQUIRED))
                : new GoogleSignInResult(account(client.signInOptions()), new Status(CommonStatusCodes.SUCCESS));
        Device.log("Google silent sign-in: " + ("done".equals(mode) ? "done at once" : mode.equals("failed")
                ? "fails later (sign-in required)" : "completes later"));
        if ("done".equals(mode)) pending.complete(r);
        else Device.after(Device.number(p, "silent_after_seconds", 0), () -> pending.complete(r));
        return pending;
    }

    public PendingResult<Status> signOut(GoogleApiClient client) {
        Device.fault(GoogleSignInApi.class, "signOut");
        if (client == null) throw new NullPointerException("client");
        Device.log("Google account signed out");
        PendingResult<Status> pending = new PendingResult<>();
        pending.complete(new Status(CommonStatusCodes.SUCCESS));
        return pending;
    }
}
