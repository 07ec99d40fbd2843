/*
 * Makes the sign-in and purchase classes usable from the scripts by giving the registry a name, a
 * help text and a callable for each member. Most callables are member pointers; small lambdas
 * stand where arguments or results need adapting. Java objects cross in either direction through
 * two helpers that match nil with Java's null. A sign-in, query or purchase does not return its
 * answer: the script first stores a function in a callback, then makes the call, and the function
 * runs later on the game thread.
 */
#include "services/accounts/account_bindings.h"

#include "platform/native_helper.h"
#include "script/bridge/component_factories.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/lua_ref.h"
#include "script/bridge/registration.h"
#include "services/accounts/google_api_client.h"
#include "services/accounts/hua_wei_sdk_helper.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using JavaRef = std::shared_ptr<interop::JavaObject>;

// A Java object for the scripts: nil for Java's null.
JavaRef ToScript(interop::JavaObject o) {
    // Wrapping a null reference would give the script a value that is not nil although no Java
    // object stands behind it, so the test comes before the wrapper is made.
    if (o.isNull()) return nullptr;
    return std::make_shared<interop::JavaObject>(std::move(o));
}

// The reverse of ToScript: an empty pointer is never dereferenced but becomes a default
// JavaObject. Otherwise the caller gets a copy, and the script's own wrapper stays usable after
// the call.
interop::JavaObject FromScript(const JavaRef& o) { return o ? *o : interop::JavaObject(); }

}  // namespace

// The lambdas registered here capture nothing, so no binding holds on to r or to a local of this
// call.
void script::RegisterAccountBindings(script::Registry& r) {
    using Act = GoogleApiClient::ResultAct;
    // The callback properties go through Guarded: reading gives a copy under its lock, and writing
    // replaces the value even while a Java thread may be reading it. The slot is read when a
    // result arrives, so a function set after SignIn but before the answer is the one called. Init
    // takes an optional to keep nil apart from text: nil becomes nullopt and skips the token
    // request.
    r.Class<GoogleApiClient>("GoogleApiClient",
                             "Google sign-in on Android; results (success, id, token) arrive on the game thread, also "
                             "when the script has dropped the client since it asked.")
        .Constructor<>("CS.GoogleApiClient(): a client with no Google API client yet (call Init).")
        .StaticProperty("RC_SIGN_IN", "The sign-in screen's request code, 9006.",
                        [] { return GoogleApiClient::RC_SIGN_IN; })
        .Property(
            "AuthResultAct", "fn(success, id, token) for SignIn; nil: the result is not reported.",
            [](const GoogleApiClient& c) { return c.AuthResultAct.Get(); },
            [](GoogleApiClient& c, Act fn) { c.AuthResultAct = std::move(fn); })
        .Property(
            "SilentAuthResultAct", "fn(success, id, token) for SilentSignIn; nil: the result is not reported.",
            [](const GoogleApiClient& c) { return c.SilentAuthResultAct.Get(); },
            [](GoogleApiClient& c, Act fn) { c.SilentAuthResultAct = std::move(fn); })
        .Method("Init",
                "c:Init(serverClientId): builds and connects the client on the UI thread; with a server client id "
                "(the empty text too) the sign-in asks for an ID token, with nil it does not.",
                [](GoogleApiClient& c, std::optional<std::string> id) { c.Init(id); })
        .Method("SignIn", "c:SignIn(): opens the Google sign-in screen; the answer goes to AuthResultAct.",
                &GoogleApiClient::SignIn)
        .Method("SilentSignIn", "c:SilentSignIn(): signs in without a screen; the answer goes to SilentAuthResultAct.",
                &GoogleApiClient::SilentSignIn)
        .Method("SignOut", "c:SignOut(): signs the account out; nothing is reported.", &GoogleApiClient::SignOut)
        .Method("Disconnect", "c:Disconnect(): disconnects the client when Init has built one.",
                &GoogleApiClient::Disconnect);

    using H = HuaWeiSDKHelper;
    // The callback fields are plain members without a lock, unlike the properties of
    // GoogleApiClient, so they may be touched on the game thread only. Static entries need no
    // instance, while Method entries act on the attached component. Members that take a Java list
    // get it through FromScript, so a nil list reaches them as an empty JavaObject.
    script::RegisterComponent<H>(
        r, "HuaWeiSDKHelper",
        "Huawei ID sign-in and HMS in-app purchases; attach it by name to the object the device "
        "sends the sign-in and purchase results to.")
        .Base<engine::Behaviour>()
        .Field("onLoginMessage", "fn(text): the sign-in screen's result text (game thread).", &H::onLoginMessage)
        .Field("onPayMessage", "fn(text): the purchase screen's result text (game thread).", &H::onPayMessage)
        .Field("onqueryProduct",
               "fn(products): HuaweiQueryProduct's answer, a list of {productId, price, Currency} (game thread).",
               &H::onqueryProduct)
        .Field("onsupplementOrder",
               "fn(purchaseData, signatures): SupplementOrder's answer, two lists in the same order (game thread).",
               &H::onsupplementOrder)
        .Static("Init", "HuaWeiSDKHelper.Init(): starts the HMS game services client.", &H::Init)
        .Static("GetmAuthParam",
                "HuaWeiSDKHelper.GetmAuthParam() -> params asking for an ID token and an access token.",
                [] { return ToScript(H::GetmAuthParam()); })
        .Static("SignOut", "HuaWeiSDKHelper.SignOut(): signs the Huawei ID out; nothing is reported.", &H::SignOut)
        .Static(
            "RunOnUiThread",
            "HuaWeiSDKHelper.RunOnUiThread(fn): passes fn through the Android UI thread; it runs on the game "
            "thread once the UI thread has done the work posted before it; what it raises is dropped.",
            [](Action<> act) {
                // The test has to be here: the lambda posted below is never empty itself and would
                // hide a missing function. With nil, nothing is posted to either thread.
                if (!act) return;
                // The UI thread runs only the outer lambda, which posts act back to the game
                // thread, where script functions belong. Swallowing is needed besides the drop
                // inside H::RunOnUiThread, since that covers the UI step alone and is over when
                // act runs. With work A posted earlier, the order is A, the outer lambda, then fn.
                H::RunOnUiThread([act = script::Swallowing(std::move(act))] { NativeHelper::RunOnGameThread(act); });
            })
        .Static("PmsPay",
                "HuaWeiSDKHelper.PmsPay(productId, priceType, payload): opens the purchase screen without the "
                "readiness check; the result goes to PayMessage.",
                [](std::string id, int type, std::string msg) { H::PmsPay(id, type, msg); })
        .Method("Login", "h:Login(): the Huawei ID sign-in screen (ID and access token); result to LoginMessage.",
                &H::Login)
        .Method("LoginWithCode", "h:LoginWithCode(): the sign-in screen asking for an authorization code.",
                &H::LoginWithCode)
        .Method("SilentLogin", "h:SilentLogin(): a silent sign-in; reports nothing.", &H::SilentLogin)
        .Method("LoginMessage", "h:LoginMessage(text): hands text to onLoginMessage.",
                [](H& h, std::string msg) { h.LoginMessage(msg); })
        .Method("PayMessage", "h:PayMessage(text): hands text to onPayMessage.",
                [](H& h, std::string msg) { h.PayMessage(msg); })
        .Method("Pay",
                "h:Pay(productId, priceType, payload): checks that purchases can be used, then opens the purchase "
                "screen; not logged in opens the sign-in screen instead. The result goes to PayMessage.",
                [](H& h, std::string id, int type, std::string msg) { h.Pay(id, type, msg); })
        .Method("SpeedItem", "h:SpeedItem(purchaseToken): consumes the owned purchase; the outcome is only logged.",
                [](H& h, std::string token) { h.SpeedItem(token); })
        .Method("HuaweiQueryProduct",
                "h:HuaweiQueryProduct(priceType, ids): asks for the products; the answer goes to onqueryProduct.",
                [](H& h, int type, std::vector<std::string> ids) { h.HuaweiQueryProduct(type, ids); })
        .Method("GetProductlist", "h:GetProductlist(javaList) -> products from an HMS product list.",
                [](H& h, JavaRef list) { return h.GetProductlist(FromScript(list)); })
        .Method("GetProductPrice",
                "h:GetProductPrice(javaList, productId) -> the price of the first product with that id, or nil.",
                [](H& h, JavaRef list, std::string id) { return h.GetProductPrice(FromScript(list), id); })
        .Method("SupplementOrder",
                "h:SupplementOrder(): asks for the owned purchases; the answer goes to onsupplementOrder.",
                &H::SupplementOrder)
        .Method("PurchaseDataToListString", "h:PurchaseDataToListString(javaList) -> its texts.",
                [](H& h, JavaRef list) { return h.PurchaseDataToListString(FromScript(list)); })
        .Method("SignatureToListString", "h:SignatureToListString(javaList) -> its texts.",
                [](H& h, JavaRef list) { return h.SignatureToListString(FromScript(list)); });
}
