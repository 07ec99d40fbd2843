/*
 * Drives Google sign-in through Java calls that are posted to the Android UI thread, with Init's
 * client kept in a shared State for the later steps. Init has to come first, because the sign-in
 * calls hand that stored client to the Java API. Results return through two Java proxies, one for
 * the sign-in screen and one for a silent sign-in still pending; both lead to Report, which
 * unpacks the account and passes it to the game thread. The callback is looked up only when the
 * result is there.
 */
#include "services/accounts/google_api_client.h"

#include "engine/log.h"
#include "platform/android/android_helper.h"
#include "platform/native_helper.h"
#include "services/accounts/secrets.h"

#include <mutex>

using interop::JavaClass;
using interop::JavaObject;
using interop::JavaValue;

// What the UI-thread actions and the proxies reach. A step already asked for
// keeps it alive until it is done, the instance gone or not: each posted
// action holds it, a pending silent sign-in's callback holds it, and an open
// sign-in screen holds it through `signingIn` until its result has come. The
// activity-result proxy, which stays registered for good, holds it weakly,
// so a client dropped with no screen open goes.
struct GoogleApiClient::State {
    services::Guarded<ResultAct> silent;
    services::Guarded<ResultAct> auth;
    services::Guarded<JavaObject> mGoogleApiClient;  // written and read on the UI thread
    // Points back at its own State on purpose while a screen is open. The cycle must be broken by
    // resetting it, or the State is never freed.
    services::Guarded<std::shared_ptr<State>> signingIn;
};

namespace {

JavaObject SignInApi() {
    return JavaClass("com.google.android.gms.auth.api.Auth").GetStatic<JavaObject>("GoogleSignInApi");
}

JavaObject Fragment(std::string_view method, const JavaObject& activity) {
    return JavaClass("com.quellor.helper.ActivityHelperFragment").CallStatic<JavaObject>(method, {activity});
}

// Reports a sign-in result to the callback as it is now (any thread). The
// account's text is logged with its token hidden: the token is the player's.
void Report(const JavaObject& result, const GoogleApiClient::ResultAct& callback) {
    // The null test must come first: a proxy that was handed no object passes an empty one, which
    // counts as a failed sign-in.
    if (result && result.Call<bool>("isSuccess")) {
        JavaObject account = result.Call<JavaObject>("getSignInAccount");
        const std::string text = account.Call<std::string>("toString");
        auto id = account.Call<std::optional<std::string>>("getId");
        // Optional, because Java gives null here when no ID token was asked for.
        auto token = account.Call<std::optional<std::string>>("getIdToken");
        engine::LogInfo(services::Hide(text, {token}));
        NativeHelper::RunOnGameThread(callback, true, id, token);
        return;
    }
    engine::LogInfo("updateAuthResult Error");
    NativeHelper::RunOnGameThread(callback, false, std::optional<std::string>(), std::optional<std::string>());
}

}  // namespace

// The two public members are references into State, so state_ must be declared, and thus
// initialised, before them.
GoogleApiClient::GoogleApiClient()
    : state_(std::make_shared<State>()), SilentAuthResultAct(state_->silent), AuthResultAct(state_->auth) {}

void GoogleApiClient::Init(const std::optional<std::string>& server_client_id) {
    // Both captures are copies: the action may run after the caller's string and the instance are
    // gone.
    AndroidHelper::RunOnUiThread([state = state_, server_client_id] {
        engine::LogInfo("GoogleApiClient.Init");
        JavaObject activity = AndroidHelper::GetCurrentActivity();
        auto defaults = JavaClass("com.google.android.gms.auth.api.signin.GoogleSignInOptions")
                            .GetStatic<JavaObject>("DEFAULT_SIGN_IN");
        auto builder =
            JavaObject::New("com.google.android.gms.auth.api.signin.GoogleSignInOptions$Builder", {defaults});
        // The builder changes in place, so the object returned here and by the next call can be
        // dropped.
        builder.Call<JavaObject>("requestEmail");
        if (server_client_id) builder.Call<JavaObject>("requestIdToken", {*server_client_id});
        JavaObject options = builder.Call<JavaObject>("build");

        auto api = JavaClass("com.google.android.gms.auth.api.Auth").GetStatic<JavaObject>("GOOGLE_SIGN_IN_API");
        auto clientBuilder = JavaObject::New("com.google.android.gms.common.api.GoogleApiClient$Builder", {activity});
        clientBuilder.Call<JavaObject>("addApi", {api, options});
        JavaObject client = clientBuilder.Call<JavaObject>("build");
        state->mGoogleApiClient = client;
        client.Call("connect");
        engine::LogInfo("GoogleApiClient.Init End");

        // A strong pointer here would keep the State alive as long as the registration, which is
        // for good.
        auto proxy = std::make_shared<ActivityResult>(
            [weak = std::weak_ptr<State>(state)](int requestCode, int, JavaObject data) {
                auto s = weak.lock();
                // Results of other screens are ignored: only 9006 passes, so a code such as 1002
                // ends here.
                if (!s || requestCode != RC_SIGN_IN) return;
                s->signingIn = nullptr;  // `s` keeps it for the report
                Report(SignInApi().Call<JavaObject>("getSignInResultFromIntent", {data}), s->auth.Get());
            });
        JavaClass("com.quellor.helper.ActivityHelperFragment").CallStatic<bool>("Create", {activity, proxy});
    });
}

void GoogleApiClient::SignIn() {
    engine::LogInfo("GoogleApiClient.SignIn");
    AndroidHelper::RunOnUiThread([state = state_] {
        JavaObject helper = Fragment("FindActivity", AndroidHelper::GetCurrentActivity());
        JavaObject intent = SignInApi().Call<JavaObject>("getSignInIntent", {state->mGoogleApiClient.Get()});
        // Set before the screen is started, so the State is already held whenever the result
        // comes.
        state->signingIn = state;
        try {
            helper.Call("startActivityForResult", {intent, RC_SIGN_IN});
        } catch (...) {
            state->signingIn = nullptr;  // no screen opened: no result will come
            throw;
        }
    });
}

void GoogleApiClient::SilentSignIn() {
    AndroidHelper::RunOnUiThread([state = state_] {
        engine::LogInfo("GoogleApiClient.SilentSignIn");
        JavaObject pending = SignInApi().Call<JavaObject>("silentSignIn", {state->mGoogleApiClient.Get()});
        // A result that is already there is reported at once, and no callback is registered, so
        // each request reports through one path only.
        if (pending.Call<bool>("isDone")) {
            Report(pending.Call<JavaObject>("get"), state->silent.Get());
            return;
        }
        // The strong capture keeps the State until the callback is released. The silent slot is
        // read inside, when the result comes.
        auto callback =
            std::make_shared<ResultCallback>([state](JavaObject result) { Report(result, state->silent.Get()); });
        pending.Call("setResultCallback", {callback});
    });
}

void GoogleApiClient::SignOut() {
    engine::LogInfo("GoogleApiClient.SignOut");
    AndroidHelper::RunOnUiThread(
        [state = state_] { SignInApi().Call<JavaObject>("signOut", {state->mGoogleApiClient.Get()}); });
}

void GoogleApiClient::Disconnect() {
    AndroidHelper::RunOnUiThread([state = state_] {
        // Without a built client the stored object is empty and nothing is called.
        if (JavaObject client = state->mGoogleApiClient.Get()) client.Call("disconnect");
    });
}

GoogleApiClient::ResultCallback::ResultCallback(Action<JavaObject> a)
    : JavaProxy("com.google.android.gms.common.api.ResultCallback"), action(std::move(a)) {}

JavaValue GoogleApiClient::ResultCallback::Invoke(std::string_view method, std::span<const JavaValue> args) {
    if (method != "onResult") return {};
    JavaObject result;
    // A null argument leaves result empty, and Report then reports failure rather than nothing.
    if (!args.empty() && std::holds_alternative<JavaObject>(args[0].value())) result = args[0].object();
    // Get returns a copy and releases the lock, so the action runs unlocked and may take its time.
    if (auto a = action.Get()) a(result);
    return {};
}

GoogleApiClient::ActivityResult::ActivityResult(Action<int, int, JavaObject> a)
    : JavaProxy("com.quellor.helper.ActivityResult"), action(std::move(a)) {}

JavaValue GoogleApiClient::ActivityResult::Invoke(std::string_view method, std::span<const JavaValue> args) {
    if (method != "onResult" || args.size() != 3) return {};
    JavaObject data;
    // The data may be null, as when a screen closes without an answer; the action still runs, so
    // that signingIn is reset.
    if (std::holds_alternative<JavaObject>(args[2].value())) data = args[2].object();
    if (auto a = action.Get()) a(args[0].asInt(), args[1].asInt(), data);
    return {};
}
