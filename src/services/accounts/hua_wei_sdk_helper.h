// HuaWeiSDKHelper: Huawei Mobile Services for the scripts, as a behaviour
// they attach by class name. Account members: the game services client, the
// Huawei ID sign-in screen (request code 1002), silent sign-in and sign-out.
// Purchase members: whether in-app purchases can be used, the purchase
// screen (request code 4002), consuming, product queries and the owned
// purchases. The two screens' results come back from the device's activity
// as texts, delivered to LoginMessage and PayMessage by the engine's message
// to this behaviour's object; product lists and owned purchases arrive in the
// callback fields. Every callback runs on the game thread.
//
// Threads: the scripts call on the game thread, where the Java calls of the
// members are made (a Java exception from them reaches the script). HMS
// tells the listeners on threads of its own; what they hand to the scripts
// goes through the main-thread dispatcher, and reaches this behaviour only if
// its object still exists then.
#pragma once

#include "base/action.h"
#include "engine/behaviour.h"
#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "services/accounts/guarded.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class HuaWeiSDKHelper : public engine::Behaviour {
public:
    // One product: "productId", "price", "Currency".
    using Product = std::map<std::string, std::string>;

    static constexpr int REQUEST_SIGN_IN_LOGIN = 1002;
    static constexpr int REQ_CODE_BUY = 4002;

    // Game thread only.
    Action<std::string> onLoginMessage;
    Action<std::string> onPayMessage;
    Action<std::vector<Product>> onqueryProduct;
    Action<std::vector<std::string>, std::vector<std::string>> onsupplementOrder;

    // Accounts.
    static void Init();
    static interop::JavaObject GetmAuthParam();
    void Login();
    void LoginWithCode();
    void SilentLogin();
    static void SignOut();
    void LoginMessage(const std::string& msg);
    // Runs act on the Android UI thread; what it throws is dropped there.
    static void RunOnUiThread(Action<> act);

    // Purchases.
    void Pay(const std::string& ProductID, int PriceType, const std::string& msg);
    static void PmsPay(const std::string& ProductID, int PriceType, const std::string& msg);
    void SpeedItem(const std::string& purchaseToken);
    void HuaweiQueryProduct(int type, const std::vector<std::string>& productIdList);
    std::vector<Product> GetProductlist(const interop::JavaObject& list);
    std::optional<std::string> GetProductPrice(const interop::JavaObject& list, const std::string& productName);
    void SupplementOrder();
    std::vector<std::string> PurchaseDataToListString(const interop::JavaObject& list);
    std::vector<std::string> SignatureToListString(const interop::JavaObject& list);
    void PayMessage(const std::string& msg);

    // The activity's texts, by method name.
    bool OnMessage(std::string_view method, const std::string& text) override;

    // The HMS task listeners: each holds one action taking the result (or
    // the failure's exception).
    class OnSuccessListener : public interop::JavaProxy {
    public:
        explicit OnSuccessListener(Action<interop::JavaObject> action);
        interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override;
        services::Guarded<Action<interop::JavaObject>> action;
    };
    class OnFailureListener : public interop::JavaProxy {
    public:
        explicit OnFailureListener(Action<interop::JavaObject> action);
        interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override;
        services::Guarded<Action<interop::JavaObject>> action;
    };
};
