package org.virelune.engine;

import android.app.Activity;
import android.content.Intent;
import java.util.LinkedHashMap;
import java.util.Map;
import org.virelune.device.Device;
import org.virelune.device.Texts;

/**
 * The game's activity: holds the engine's player object, and passes the
 * results of the Huawei ID sign-in (1002) and the HMS purchase (4002) screens
 * to the scene object the profile names ("huawei_account.message_object"),
 * as the JSON texts that docs/device.md describes.
 */
public class GameActivity extends Activity {
    static final int SIGN_IN = 1002, BUY = 4002;

    public GamePlayer mPlayer = new GamePlayer();

    @Override
    protected void onActivityResult(int requestCode, int resultCode, Intent data) {
        String method = requestCode == SIGN_IN ? "LoginMessage" : requestCode == BUY ? "PayMessage" : null;
        if (method == null) return;
        Map<String, Object> m = new LinkedHashMap<>();
        m.put("requestCode", requestCode);
        m.put("resultCode", resultCode);
        String[] keys = requestCode == SIGN_IN
                ? new String[] {"statusCode", "openId", "unionId", "displayName", "idToken", "accessToken", "authorizationCode"}
                : new String[] {"returnCode", "inAppPurchaseData", "inAppDataSignature"};
        for (String k : keys) {
            String v = data == null ? null : data.peekExtra(k);
            if (v == null) continue;
            if (k.endsWith("Code") && !k.equals("authorizationCode")) m.put(k, Integer.parseInt(v));
            else m.put(k, v);
        }
        String object = Device.text(Device.section("huawei_account"), "message_object", "HuaWeiSDKHelper");
        GamePlayer.SendMessage(object, method, Texts.json(m));
    }
}
