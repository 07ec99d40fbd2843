// GoogleApiClient: Google sign-in on Android through Google Play services.
// Init builds the sign-in options and an API client and registers for the
// sign-in screen's result with the companion library's activity helper;
// SignIn opens that screen (request code 9006), SilentSignIn signs in without
// one. Every Java step runs on the Android UI thread; each outcome reaches
// AuthResultAct or SilentAuthResultAct as (success, account id, ID token) on
// the game thread. The scripts construct it and set the two callbacks.
#pragma once

#include "base/action.h"
#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "services/accounts/guarded.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class GoogleApiClient {
    struct State;
    // Shared with the steps in flight, which may outlive the instance: what
    // was asked for still reports when the scripts have dropped the client.
    std::shared_ptr<State> state_;

public:
    // (success, account id, ID token); id and token are absent on failure,
    // the token also when Init was given no server client id.
    using ResultAct = Action<bool, std::optional<std::string>, std::optional<std::string>>;

    static constexpr int RC_SIGN_IN = 9006;

    GoogleApiClient();
    GoogleApiClient(const GoogleApiClient&) = delete;
    GoogleApiClient& operator=(const GoogleApiClient&) = delete;

    // The result of SilentSignIn and of the interactive SignIn; read when a
    // result arrives (any thread), set by the game thread.
    services::Guarded<ResultAct>& SilentAuthResultAct;
    services::Guarded<ResultAct>& AuthResultAct;

    // null: no ID token is asked for; any text (the empty one too) is the
    // server client id the token is asked for.
    void Init(const std::optional<std::string>& server_client_id);
    void SignIn();
    void SilentSignIn();
    void SignOut();
    void Disconnect();

    // The Java ResultCallback of a pending silent sign-in.
    class ResultCallback : public interop::JavaProxy {
    public:
        explicit ResultCallback(Action<interop::JavaObject> action);
        interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override;
        services::Guarded<Action<interop::JavaObject>> action;
    };

    // The companion library's ActivityResult: (requestCode, resultCode, data).
    class ActivityResult : public interop::JavaProxy {
    public:
        explicit ActivityResult(Action<int, int, interop::JavaObject> action);
        interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override;
        services::Guarded<Action<int, int, interop::JavaObject>> action;
    };
};
