/*
 * Signs in with a Huawei ID and handles HMS purchases by building Java requests and listening to
 * the tasks they return. Answers take two routes. The sign-in and purchase screens report through
 * messages, which OnMessage passes to LoginMessage or PayMessage. Product and owned-purchase
 * queries answer on an HMS thread, where the Java lists are turned into C++ values before being
 * queued for the main thread. Code on the HMS thread carries a handle to the behaviour and does
 * not resolve it there, since the object may be gone by then.
 */
#include "services/accounts/hua_wei_sdk_helper.h"

#include "engine/log.h"
#include "network/loom.h"
#include "platform/android/android_helper.h"

#include <any>

using interop::JavaClass;
using interop::JavaObject;
using interop::JavaValue;

namespace {

constexpr const char* kAuthParams = "com.huawei.hms.support.hwid.request.HuaweiIdAuthParams";
constexpr const char* kParamsHelper = "com.huawei.hms.support.hwid.request.HuaweiIdAuthParamsHelper";
constexpr const char* kAuthManager = "com.huawei.hms.support.hwid.HuaweiIdAuthManager";

JavaObject Activity() { return AndroidHelper::GetCurrentActivity(); }
JavaObject JavaString(const std::string& text) { return AndroidHelper::toJavaString(text); }

JavaObject ParamsHelper() {
    // Starts from the default request parameters; callers add what they want to receive and finish
    // with createParams.
    return JavaObject::New(kParamsHelper, {JavaClass(kAuthParams).GetStatic<JavaObject>("DEFAULT_AUTH_REQUEST_PARAM")});
}

JavaObject AuthService(const JavaObject& params) {
    return JavaClass(kAuthManager).CallStatic<JavaObject>("getService", {Activity(), params});
}

JavaObject IapClient(const JavaObject& activity) {
    return JavaClass("com.huawei.hms.iap.Iap").CallStatic<JavaObject>("getIapClient", {activity});
}

// Success listener first, then the failure listener on what the first call returns.
void Listen(const JavaObject& task, Action<JavaObject> onSuccess, Action<JavaObject> onFailure) {
    // Both listeners hang on the same task. Each action is moved into a Java proxy, so whatever it
    // captures must stay valid until the task ends; callers capture by value for that reason.
    task.Call<JavaObject>("addOnSuccessListener",
                          {std::make_shared<HuaWeiSDKHelper::OnSuccessListener>(std::move(onSuccess))})
        .Call<JavaObject>("addOnFailureListener",
                          {std::make_shared<HuaWeiSDKHelper::OnFailureListener>(std::move(onFailure))});
}

bool IsIapException(const JavaObject& e) {
    // Callers ask this before reading a status code, because a general Java exception has no such
    // method. Null is answered here and does not reach isInstance.
    if (!e) return false;
    return JavaClass("java.lang.Class")
        .CallStatic<JavaObject>("forName", {"com.huawei.hms.iap.IapApiException"})
        .Call<bool>("isInstance", {e});
}

// The sign-in screen asking for an authorization code (Pay's not-logged-in
// path calls this from an HMS thread: it touches no state of the behaviour).
void StartLoginWithCode() {
    JavaObject activity = Activity();
    // Asks for an authorization code in place of the ID and access tokens that GetmAuthParam
    // requests.
    JavaObject params = ParamsHelper().Call<JavaObject>("setAuthorizationCode").Call<JavaObject>("createParams");
    JavaObject intent = JavaClass(kAuthManager)
                            .CallStatic<JavaObject>("getService", {activity, params})
                            .Call<JavaObject>("getSignInIntent");
    // Uses the same request code as Login, so the result cannot be told apart by that code.
    activity.Call("startActivityForResult", {intent, HuaWeiSDKHelper::REQUEST_SIGN_IN_LOGIN});
}

std::vector<HuaWeiSDKHelper::Product> Products(const JavaObject& list) {
    std::vector<HuaWeiSDKHelper::Product> out;
    const int n = list.Call<int>("size");
    for (int i = 0; i < n; ++i) {
        HuaWeiSDKHelper::Product p;
        // The keys are what scripts read, including the capital C in "Currency"; changing one
        // breaks them. For an empty list the loop does not run and an empty vector is returned.
        p["productId"] = list.Call<JavaObject>("get", {i}).Call<std::string>("getProductId");
        p["price"] = list.Call<JavaObject>("get", {i}).Call<std::string>("getPrice");
        p["Currency"] = list.Call<JavaObject>("get", {i}).Call<std::string>("getCurrency");
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<std::string> Texts(const JavaObject& list) {
    std::vector<std::string> out;
    const int n = list.Call<int>("size");
    // Keeps the order of the Java list, which SupplementOrder relies on to match purchases with
    // signatures.
    for (int i = 0; i < n; ++i) out.push_back(list.Call<std::string>("get", {i}));
    return out;
}

}  // namespace

// ---- accounts ---------------------------------------------------------

void HuaWeiSDKHelper::Init() {
    // The client is not kept: it is fetched, told to init and released.
    JavaClass("com.huawei.hms.jos.JosApps")
        .CallStatic<JavaObject>("getJosAppsClient", {Activity(), nullptr})
        .Call("init");
}

JavaObject HuaWeiSDKHelper::GetmAuthParam() {
    // Each setter returns the helper, so the calls chain; createParams comes last because it
    // produces the finished parameters.
    return ParamsHelper()
        .Call<JavaObject>("setIdToken")
        .Call<JavaObject>("setAccessToken")
        .Call<JavaObject>("createParams");
}

void HuaWeiSDKHelper::Login() {
    JavaObject activity = Activity();
    JavaObject params = GetmAuthParam();
    JavaObject intent = JavaClass(kAuthManager)
                            .CallStatic<JavaObject>("getService", {activity, params})
                            .Call<JavaObject>("getSignInIntent");
    activity.Call("startActivityForResult", {intent, REQUEST_SIGN_IN_LOGIN});
}

void HuaWeiSDKHelper::LoginWithCode() { StartLoginWithCode(); }

void HuaWeiSDKHelper::SilentLogin() {
    JavaObject params = ParamsHelper().Call<JavaObject>("createParams");
    // Both outcomes are dropped on purpose by the empty actions: a silent sign-in neither calls
    // onLoginMessage nor logs anything.
    Listen(
        AuthService(params).Call<JavaObject>("silentSignIn"), [](JavaObject) {}, [](JavaObject) {});
}

void HuaWeiSDKHelper::SignOut() {
    Listen(
        AuthService(GetmAuthParam()).Call<JavaObject>("signOut"), [](JavaObject) {}, [](JavaObject) {});
}

void HuaWeiSDKHelper::LoginMessage(const std::string& msg) {
    // A text that arrives while no callback is set is discarded, not kept for later.
    if (onLoginMessage) onLoginMessage(msg);
}

void HuaWeiSDKHelper::RunOnUiThread(Action<> act) {
    if (!act) return;
    auto runnable = interop::JavaRunnable::Make([act = std::move(act)] {
        // The runnable is called from Java, so an exception thrown by act is stopped here and does
        // not travel back across the language border.
        try {
            act();
        } catch (...) {}
    });
    Activity().Call("runOnUiThread", {runnable});
}

// The return value tells the sender whether the method name was known, not whether a callback ran:
// "PayMessage" gives true even with onPayMessage unset, while any other name besides the two gives
// false.
bool HuaWeiSDKHelper::OnMessage(std::string_view method, const std::string& text) {
    if (method == "LoginMessage") {
        LoginMessage(text);
        return true;
    }
    if (method == "PayMessage") {
        PayMessage(text);
        return true;
    }
    return false;
}

// ---- purchases --------------------------------------------------------

void HuaWeiSDKHelper::Pay(const std::string& ProductID, int PriceType, const std::string& msg) {
    // Purchases need a ready environment, so the check comes first and the purchase screen opens
    // from its success listener. The arguments are copied into that listener because the caller's
    // references may be gone when the answer comes.
    JavaObject task = IapClient(Activity()).Call<JavaObject>("isEnvReady");
    Listen(
        task,
        [ProductID, PriceType, msg](JavaObject) {
            engine::LogInfo("can success buy");
            // PmsPay is static, so this works on the HMS thread even after the behaviour is
            // destroyed.
            PmsPay(ProductID, PriceType, msg);
        },
        [](JavaObject e) {
            engine::LogInfo("IS FALSE");
            if (!IsIapException(e)) return;
            const int code = e.Call<JavaObject>("getStatus").Call<int>("getStatusCode");
            // The codes are read from the SDK's own class at run time, so no numeric values are
            // repeated here. A code that matches neither one ends with the log line above.
            JavaClass codes("com.huawei.hms.iap.entity.OrderStatusCode");
            if (code == codes.GetStatic<int>("ORDER_HWID_NOT_LOGIN")) {
                engine::LogInfo("Not Logged in");
                // Opens the sign-in screen and ends there: the product is not remembered, so the
                // purchase has to be started again after signing in.
                StartLoginWithCode();
            } else if (code == codes.GetStatic<int>("ORDER_ACCOUNT_AREA_NOT_SUPPORTED")) {
                engine::LogInfo("The current region does not support HUAWEI IAP");
            }
        });
}

void HuaWeiSDKHelper::PmsPay(const std::string& ProductID, int PriceType, const std::string& msg) {
    JavaObject activity = Activity();
    JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.PurchaseIntentReq");
    req.Call("setProductId", {JavaString(ProductID)});
    req.Call("setPriceType", {PriceType});
    req.Call("setDeveloperPayload", {msg});
    // Creating the intent is the first of two steps; the screen itself opens in the success
    // listener, on the activity captured here.
    Listen(
        IapClient(activity).Call<JavaObject>("createPurchaseIntent", {req}),
        [activity](JavaObject result) {
            JavaObject status = result.Call<JavaObject>("getStatus");
            // Without a resolution there is no screen to start, so the purchase stops with no
            // message sent.
            if (!status.Call<bool>("hasResolution")) return;
            try {
                status.Call("startResolutionForResult", {activity, REQ_CODE_BUY});
            } catch (...) {}
        },
        [](JavaObject) {});
}

void HuaWeiSDKHelper::SpeedItem(const std::string& purchaseToken) {
    JavaObject activity = Activity();
    JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.ConsumeOwnedPurchaseReq");
    req.Call("setPurchaseToken", {JavaString(purchaseToken)});
    // Neither listener touches the behaviour, so no handle is needed and the outcome goes to the
    // log alone.
    Listen(
        IapClient(activity).Call<JavaObject>("consumeOwnedPurchase", {req}),
        [](JavaObject) { engine::LogInfo("xiaohao success!!!"); },
        [](JavaObject e) {
            engine::LogInfo("this is false");
            if (IsIapException(e)) engine::LogInfo("returnCode  " + std::to_string(e.Call<int>("getStatusCode")));
        });
}

void HuaWeiSDKHelper::HuaweiQueryProduct(int type, const std::vector<std::string>& productIdList) {
    // The ids are copied into a Java list because the request takes a Java collection; an empty
    // vector makes an empty list.
    JavaObject list = JavaObject::New("java.util.ArrayList");
    for (const auto& id : productIdList) list.Call<bool>("add", {id});
    JavaObject activity = Activity();
    JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.ProductInfoReq");
    req.Call("setPriceType", {type});
    req.Call("setProductIds", {list});
    // A handle rather than this: the answer may come after the behaviour is destroyed, and get()
    // then returns null.
    auto self = engine::HandleOf(*this);
    Listen(
        IapClient(activity).Call<JavaObject>("obtainProductInfo", {req}),
        [self](JavaObject result) {
            // Converted here, on the HMS thread; only the finished list crosses.
            auto products = Products(result.Call<JavaObject>("getProductInfoList"));
            // The handle is resolved and the callback field read on the main thread, where the
            // behaviour lives. A failed query calls no callback, so a script waiting for
            // onqueryProduct hears nothing.
            Loom::QueueOnMainThread(
                [self, products](std::any) {
                    if (auto h = self.get(); h && h->onqueryProduct) h->onqueryProduct(products);
                },
                std::any());
        },
        [](JavaObject) { engine::LogInfo("this is false"); });
}

std::vector<HuaWeiSDKHelper::Product> HuaWeiSDKHelper::GetProductlist(const JavaObject& list) { return Products(list); }

std::optional<std::string> HuaWeiSDKHelper::GetProductPrice(const JavaObject& list, const std::string& productName) {
    // The first match wins: with ids a, b, b, asking for b returns the second entry's price. An
    // entry whose id is null equals no text and is passed over. No value comes back when nothing
    // matches or when the matching price is null.
    const int n = list.Call<int>("size");
    for (int i = 0; i < n; ++i)
        if (list.Call<JavaObject>("get", {i}).Call<std::optional<std::string>>("getProductId") == productName)
            return list.Call<JavaObject>("get", {i}).Call<std::optional<std::string>>("getPrice");
    return std::nullopt;
}

void HuaWeiSDKHelper::SupplementOrder() {
    JavaObject activity = Activity();
    JavaObject req = JavaObject::New("com.huawei.hms.iap.entity.OwnedPurchasesReq");
    // The price type is fixed at 0 here, whereas HuaweiQueryProduct takes it from its caller.
    req.Call("setPriceType", {0});
    auto self = engine::HandleOf(*this);
    Listen(
        IapClient(activity).Call<JavaObject>("obtainOwnedPurchases", {req}),
        [self](JavaObject result) {
            JavaObject data = result.Call<JavaObject>("getInAppPurchaseDataList");
            JavaObject sigs = result.Call<JavaObject>("getInAppSignature");
            // Both lists are read in their Java order and passed on together, so the purchase at
            // index i belongs with the signature at index i. Sorting or filtering one alone would
            // break the pairing.
            auto purchases = Texts(data);
            auto signatures = Texts(sigs);
            Loom::QueueOnMainThread(
                [self, purchases, signatures](std::any) {
                    if (auto h = self.get(); h && h->onsupplementOrder) h->onsupplementOrder(purchases, signatures);
                },
                std::any());
        },
        [](JavaObject) { engine::LogInfo("this is false"); });
}

std::vector<std::string> HuaWeiSDKHelper::PurchaseDataToListString(const JavaObject& list) { return Texts(list); }

std::vector<std::string> HuaWeiSDKHelper::SignatureToListString(const JavaObject& list) { return Texts(list); }

void HuaWeiSDKHelper::PayMessage(const std::string& msg) {
    if (onPayMessage) onPayMessage(msg);
}

// ---- listeners ----------------------------------------------------------

namespace {
JavaObject FirstObject(std::span<const JavaValue> args) {
    // The type is tested before object() is called; a null, a text or no argument at all gives a
    // null JavaObject, so the action still runs.
    if (!args.empty() && std::holds_alternative<JavaObject>(args[0].value())) return args[0].object();
    return {};
}
}  // namespace

// The name given to JavaProxy is the Java interface the proxy stands in for, and must match it
// exactly.
HuaWeiSDKHelper::OnSuccessListener::OnSuccessListener(Action<JavaObject> a)
    : JavaProxy("com.huawei.hmf.tasks.OnSuccessListener"), action(std::move(a)) {}

JavaValue HuaWeiSDKHelper::OnSuccessListener::Invoke(std::string_view method, std::span<const JavaValue> args) {
    // Get() returns a copy and releases the lock before the action runs, so an action may take its
    // time or replace the stored one without blocking on that lock.
    if (method == "onSuccess")
        if (auto a = action.Get()) a(FirstObject(args));
    return {};
}

HuaWeiSDKHelper::OnFailureListener::OnFailureListener(Action<JavaObject> a)
    : JavaProxy("com.huawei.hmf.tasks.OnFailureListener"), action(std::move(a)) {}

JavaValue HuaWeiSDKHelper::OnFailureListener::Invoke(std::string_view method, std::span<const JavaValue> args) {
    // Works like the success listener, but the object handed over is the Java exception, which the
    // actions test with IsIapException before asking for a code.
    if (method == "onFailure")
        if (auto a = action.Get()) a(FirstObject(args));
    return {};
}
