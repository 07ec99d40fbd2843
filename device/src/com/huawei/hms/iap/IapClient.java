package com.huawei.hms.iap;

import android.app.Activity;
import android.content.Intent;
import com.huawei.hmf.tasks.Task;
import com.huawei.hms.iap.entity.ConsumeOwnedPurchaseReq;
import com.huawei.hms.iap.entity.ConsumeOwnedPurchaseResult;
import com.huawei.hms.iap.entity.IsEnvReadyResult;
import com.huawei.hms.iap.entity.OrderStatusCode;
import com.huawei.hms.iap.entity.OwnedPurchasesReq;
import com.huawei.hms.iap.entity.OwnedPurchasesResult;
import com.huawei.hms.iap.entity.ProductInfo;
import com.huawei.hms.iap.entity.ProductInfoReq;
import com.huawei.hms.iap.entity.ProductInfoResult;
import com.huawei.hms.iap.entity.PurchaseIntentReq;
import com.huawei.hms.iap.entity.PurchaseIntentResult;
import com.huawei.hms.support.api.client.Status;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Base64;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import org.virelune.device.ActivityResults;
import org.virelune.device.Device;
import org.virelune.device.Texts;

/**
 * HMS in-app purchases on the simulated device, answered from the profile's
 * "huawei_iap" section: whether purchases can be used, the catalogue, what the
 * purchase screen answers, the owned purchases and how consuming goes. A
 * purchase bought in the run is owned until it is consumed.
 */
public class IapClient {
    static final String ACTION = "com.huawei.hms.iap.PURCHASE";

    /** An owned purchase: its token, data text and signature text. */
    private static final class Owned {
        final String token, data, signature;
        Owned(String token, String data, String signature) {
            this.token = token;
            this.data = data;
            this.signature = signature;
        }
    }

    private static final List<Owned> OWNED = new ArrayList<>();
    private static int orders;

    static {
        ActivityResults.register(IapClient::answerScreen);
        Device.onConfigure(IapClient::load);
        load();
    }

    private static void load() {
        synchronized (OWNED) {
            OWNED.clear();
            orders = 0;
            Object list = profile().get("owned");
            if (list instanceof List) for (Object o : (List<?>) list) {
                if (!(o instanceof Map)) continue;
                @SuppressWarnings("unchecked")
                Map<String, Object> m = (Map<String, Object>) o;
                OWNED.add(new Owned(Device.text(m, "token", null), Device.text(m, "data", ""), Device.text(m, "signature", "")));
            }
        }
    }

    private static Map<String, Object> profile() { return Device.section("huawei_iap"); }

    /** The profile's answer for key: "success", or the failure it names. */
    private static Exception failure(String key, String fallback) {
        Object v = profile().getOrDefault(key, fallback);
        if ("success".equals(v) || "ready".equals(v)) return null;
        if ("not_logged_in".equals(v)) return iap(OrderStatusCode.ORDER_HWID_NOT_LOGIN);
        if ("area_not_supported".equals(v)) return iap(OrderStatusCode.ORDER_ACCOUNT_AREA_NOT_SUPPORTED);
        if (v instanceof Number) return iap(((Number) v).intValue());
        return new IllegalStateException("the in-app purchase service failed");
    }

    private static IapApiException iap(int code) { return new IapApiException(new Status(code)); }

    private static <T> Task<T> task(String what, Exception failure, java.util.function.Supplier<T> result) {
        Device.log("HMS IAP " + what + ": " + (failure == null ? "success" : "fails, " + failure.getMessage()));
        return Task.later(() -> {
            if (failure != null) {
                if (failure instanceof RuntimeException) throw (RuntimeException) failure;
                throw new Task.Failure(failure);
            }
            return result.get();
        });
    }

    public Task<IsEnvReadyResult> isEnvReady() {
        Device.fault(IapClient.class, "isEnvReady");
        return task("environment", failure("env", "ready"), IsEnvReadyResult::new);
    }

    private static List<ProductInfo> catalogue() {
        List<ProductInfo> all = new ArrayList<>();
        Object list = profile().get("products");
        if (list instanceof List) for (Object o : (List<?>) list) {
            if (!(o instanceof Map)) continue;
            @SuppressWarnings("unchecked")
            Map<String, Object> m = (Map<String, Object>) o;
            all.add(new ProductInfo(Device.text(m, "id", ""), Device.text(m, "price", ""), Device.text(m, "currency", ""),
                    (int) Device.integer(m, "price_type", 0)));
        }
        return all;
    }

    public Task<PurchaseIntentResult> createPurchaseIntent(PurchaseIntentReq req) {
        Device.fault(IapClient.class, "createPurchaseIntent");
        boolean known = false;
        for (ProductInfo p : catalogue())
            known |= p.getProductId().equals(req.getProductId()) && p.getPriceType() == req.getPriceType();
        Exception f = known ? null : iap(OrderStatusCode.ORDER_STATE_PARAM_ERROR);
        Intent screen = new Intent(ACTION);
        screen.putExtra("productId", req.getProductId());
        screen.putExtra("priceType", String.valueOf(req.getPriceType()));
        screen.putExtra("developerPayload", req.getDeveloperPayload());
        return task("purchase intent for " + Device.quote(req.getProductId()), f,
                () -> new PurchaseIntentResult(new Status(0, screen)));
    }

    private static String signature(String data) {
        try {
            byte[] d = MessageDigest.getInstance("SHA-256").digest(data.getBytes(StandardCharsets.UTF_8));
            return Base64.getEncoder().encodeToString(d);
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException(e);
        }
    }

    private static ActivityResults.Answer answerScreen(Intent intent, int requestCode) {
        if (!ACTION.equals(intent.getAction())) return null;
        Map<String, Object> p = profile();
        String answer = Device.text(p, "purchase", "success");
        String product = intent.peekExtra("productId");
        Device.log("HMS purchase screen opened: product " + Device.quote(product));
        Intent data = new Intent();
        int result = Activity.RESULT_CANCELED;
        int code;
        if ("success".equals(answer)) {
            String token, order;
            synchronized (OWNED) {
                ++orders;
                token = "simulated-purchase-token-" + orders;
                order = "SIMULATED-ORDER-" + orders;
            }
            Map<String, Object> d = new LinkedHashMap<>();
            d.put("orderId", order);
            d.put("productId", product);
            d.put("priceType", Integer.parseInt(intent.peekExtra("priceType")));
            d.put("purchaseTime", (long) (Device.now() * 1000));
            d.put("purchaseToken", token);
            d.put("developerPayload", intent.peekExtra("developerPayload"));
            d.put("purchaseState", 0);
            String text = Texts.json(d);
            String sig = signature(text);
            synchronized (OWNED) {
                OWNED.add(new Owned(token, text, sig));
            }
            data.putExtra("inAppPurchaseData", text);
            data.putExtra("inAppDataSignature", sig);
            code = OrderStatusCode.ORDER_STATE_SUCCESS;
            result = Activity.RESULT_OK;
        } else {
            code = "cancelled".equals(answer) ? OrderStatusCode.ORDER_STATE_CANCEL
                    : "owned".equals(answer) ? OrderStatusCode.ORDER_PRODUCT_OWNED : OrderStatusCode.ORDER_STATE_FAILED;
        }
        data.putExtra("returnCode", String.valueOf(code));
        Device.log("HMS purchase screen answered: " + answer + " (return code " + code + ")");
        return new ActivityResults.Answer(result, data, Device.number(p, "purchase_after_seconds", 0));
    }

    public Task<ConsumeOwnedPurchaseResult> consumeOwnedPurchase(ConsumeOwnedPurchaseReq req) {
        Device.fault(IapClient.class, "consumeOwnedPurchase");
        Exception f = failure("consume", "success");
        if (f == null) {
            boolean found = false;
            synchronized (OWNED) {
                for (int i = 0; i < OWNED.size() && !found; i++)
                    if (req.getPurchaseToken() != null && req.getPurchaseToken().equals(OWNED.get(i).token)) {
                        OWNED.remove(i);
                        found = true;
                    }
            }
            if (!found) f = iap(OrderStatusCode.ORDER_PRODUCT_NOT_OWNED);
        }
        return task("consume", f, ConsumeOwnedPurchaseResult::new);
    }

    public Task<ProductInfoResult> obtainProductInfo(ProductInfoReq req) {
        Device.fault(IapClient.class, "obtainProductInfo");
        List<ProductInfo> found = new ArrayList<>();
        for (ProductInfo p : catalogue())
            if (p.getPriceType() == req.getPriceType() && req.getProductIds().contains(p.getProductId())) found.add(p);
        return task("product query for " + req.getProductIds().size() + " ids", failure("query", "success"),
                () -> new ProductInfoResult(found));
    }

    public Task<OwnedPurchasesResult> obtainOwnedPurchases(OwnedPurchasesReq req) {
        Device.fault(IapClient.class, "obtainOwnedPurchases");
        List<String> data = new ArrayList<>(), sigs = new ArrayList<>();
        synchronized (OWNED) {
            for (Owned o : OWNED) {
                data.add(o.data);
                sigs.add(o.signature);
            }
        }
        return task("owned purchases", failure("owned_query", "success"), () -> new OwnedPurchasesResult(data, sigs));
    }
}
