// The two native sides: inert (the Android build) and the simulated iOS
// device (the iOS build), which answers from the profile's "ios" section and
// hands every callback to the game thread through the dispatcher, as the
// native side's messages reach a game on a phone.
#include "platform/ios/ios_native.h"

#include "engine/device_profile.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "network/loom.h"
#include "platform/ios/game_center_helper.h"

#include <any>

namespace platform::ios {
namespace {

// Takes callbacks and drops them without running them, so a caller must not wait for a token, a
// dialog button or a tracking answer here. GameCenterHandlerSet likewise leaves the handlers
// stored in GameCenterHelper uncalled.
class InertNative : public IosNative {
public:
    int CanOpenURL(const std::string&) override { return 0; }
    std::optional<std::string> GetCountryCode() override { return std::nullopt; }
    std::optional<std::string> GetPackageValue(const std::string&) override { return std::nullopt; }
    std::optional<std::string> GetOnOpenURL() override { return std::nullopt; }
    void InitNotification() override {}
    void SendLocalNotification(int, const std::string&, const std::string&, int) override {}
    void CancelLocalNotification() override {}
    void InitRemoteNotification(Action<std::string>) override {}
    void ShowAlert(const std::string&, const std::string&, const std::string&, Action<>, const std::string*,
                   Action<>) override {}
    void OpenAppStore() override {}
    void CopyTextToClipboard(const std::string&) override {}
    void RequestTrackingAuthorization(Action<int>) override {}
    int GetAppTrackingAuthorizationStatus() override { return 0; }
    void GameCenterHandlerSet() override {}
    std::string LocalPlayerId() override { return {}; }
};

// Queues the action for the main thread after the given number of seconds. Loom's callback takes a
// std::any, which is not needed here, so the lambda ignores it and an empty one is passed. An
// empty action is not queued, as calling it later would fail.
void Later(Action<> action, float seconds = 0) {
    if (!action) return;
    Loom::QueueOnMainThread([action = std::move(action)](std::any) { action(); }, std::any(), seconds);
}

// Reads the profile anew in each method and holds no fields, so its answers follow the current
// engine. What goes into a queued action is copied first, because the action may run after the
// arguments are gone.
class SimulatedIos : public IosNative {
public:
    int CanOpenURL(const std::string& url) override {
        for (const auto& scheme : Ios().value("url_schemes", nlohmann::json::array()))
            if (scheme.is_string() && url.rfind(scheme.get<std::string>(), 0) == 0) return 1;
        return 0;
    }
    std::optional<std::string> GetCountryCode() override { return Ios().value("country", std::string("US")); }
    std::optional<std::string> GetPackageValue(const std::string& key) override {
        // value() returns a copy, and keeping it in a local keeps the iterator below valid.
        const auto bundle = Ios().value("bundle", nlohmann::json::object());
        if (auto it = bundle.find(key); it != bundle.end() && it->is_string()) return it->get<std::string>();
        // Only a missing "id" gets the default. An "id" that is present but not a text falls
        // through to nullopt, as does any other key that is missing.
        if (key == "id" && !bundle.contains("id")) return std::string("org.virelune.sample");
        return std::nullopt;
    }
    std::optional<std::string> GetOnOpenURL() override {
        const auto& ios = Ios();
        // A missing key and a null both mean that no URL opened the game.
        if (auto it = ios.find("open_url"); it != ios.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    }
    void InitNotification() override { engine::LogInfo("device: notifications allowed"); }
    void SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                               int iconBadgeNumber) override {
        engine::LogInfo("device: notification scheduled: in " + std::to_string(secondsAfter) + " s, title \"" + title +
                        "\", text \"" + text + "\", badge " + std::to_string(iconBadgeNumber));
    }
    void CancelLocalNotification() override { engine::LogInfo("device: notifications cancelled"); }
    void InitRemoteNotification(Action<std::string> onToken) override {
        const auto& ios = Ios();
        auto it = ios.find("push_token");
        // Three cases: no key gives the built-in token, a text gives itself, and null gives an
        // empty text, which ends the call below without a callback.
        const std::string token = it == ios.end()   ? std::string("apns-token-5e2d8a")
                                  : it->is_string() ? it->get<std::string>()
                                                    : "";
        if (token.empty() || !onToken) return;
        Later([onToken, token] { onToken(token); });
    }
    void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK, Action<> actionOK,
                   const std::string* buttonCancel, Action<> actionCancel) override {
        engine::LogInfo("device: dialog shown: title \"" + title + "\", message \"" + content + "\", buttons \"" +
                        buttonOK + "\"" + (buttonCancel ? ", \"" + *buttonCancel + "\"" : std::string()));
        // The answer comes from the "dialogs" section, not from "ios". With nothing set there, the
        // OK button is pressed after 1 second.
        const auto& dialogs = Profile().Section("dialogs");
        const std::string answer = dialogs.value("answer", std::string("positive"));
        const float after = dialogs.value("after_seconds", 1.0f);
        // A "negative" answer to a dialog without a cancel button has nothing to press, so, like
        // "none", it logs no press and runs no action.
        if (answer == "none" || (answer == "negative" && !buttonCancel)) return;
        const bool positive = answer == "positive";
        // Copied, because buttonOK and buttonCancel belong to the caller and the press comes
        // later.
        const std::string label = positive ? buttonOK : *buttonCancel;
        Action<> action = positive ? actionOK : actionCancel;
        // The action is wrapped rather than passed directly: Later drops an empty action, and the
        // press must be logged even when the button has none.
        Later(
            [label, action] {
                engine::LogInfo("device: dialog button pressed: \"" + label + "\"");
                if (action) action();
            },
            after);
    }
    void OpenAppStore() override {
        engine::LogInfo("device: page opened: https://apps.apple.com/app/" + GetPackageValue("id").value_or(""));
    }
    void CopyTextToClipboard(const std::string& text) override {
        engine::LogInfo("device: clipboard: text \"" + text + "\"");
    }
    void RequestTrackingAuthorization(Action<int> getResult) override {
        // Read when the permission is asked, so the callback gets the status of that moment even
        // if the engine changes before it runs.
        const int status = GetAppTrackingAuthorizationStatus();
        engine::LogInfo("device: tracking permission asked");
        if (getResult) Later([getResult, status] { getResult(status); });
    }
    int GetAppTrackingAuthorizationStatus() override { return Ios().value("tracking_status", 3); }
    void GameCenterHandlerSet() override {
        const auto gc = Ios().value("game_center", nlohmann::json::object());
        const int result = gc.value("result", 1);
        const std::string player = gc.value("player_id", std::string("G:1000000001"));
        const std::string token = gc.value("token", std::string("gc-token-91b4"));
        // The token is queued from inside the first action, after the result has been delivered,
        // because SignIn installs its token handler only while handling that result. Queued side
        // by side, the order would rest on the queue alone. With result 1 the player id and then
        // the token arrive; with result 0 the first report is the only one.
        Later([result, player, token] {
            GameCenterHelper::InitGameCenterDelegate(result, player);
            if (result == 1) Later([token] { GameCenterHelper::VerificationGameCenterAuthDelegate(token); });
        });
    }
    std::string LocalPlayerId() override {
        // The default must stay equal to the one in GameCenterHandlerSet, or getId would disagree
        // with the id reported at sign-in.
        return Ios().value("game_center", nlohmann::json::object()).value("player_id", std::string("G:1000000001"));
    }

private:
    static const engine::DeviceProfile& Profile() {
        // Static, so that references into it stay valid when there is no engine; the other methods
        // then fall back to their defaults.
        static const engine::DeviceProfile none;
        auto* e = engine::Engine::Current();
        return e ? e->device() : none;
    }
    // The reference points into the current engine's profile, so use it within the call and do not
    // store it.
    static const nlohmann::json& Ios() { return Profile().Section("ios"); }
};

}  // namespace

namespace {
// Builds the native side on first use and keeps it until the program ends. The choice is made at
// compile time, so one of the two objects exists in a build.
IosNative& BuildNative() {
#if defined(VIRELUNE_PLATFORM_IOS)
    static SimulatedIos native;
#else
    static InertNative native;
#endif
    return native;
}
// Does not own what it points to; the ScopedNative that set it does. Null means the build's own
// side.
IosNative* g_override = nullptr;  // main thread only, as the services are
}  // namespace

IosNative& Native() { return g_override ? *g_override : BuildNative(); }

std::unique_ptr<IosNative> MakeSimulatedNative() { return std::make_unique<SimulatedIos>(); }

// previous_ takes the old pointer before the body overwrites it. Scopes can therefore nest,
// provided they end in reverse order: with A and then B, ending B brings A back. A null native
// selects the build's own side.
ScopedNative::ScopedNative(std::unique_ptr<IosNative> native) : native_(std::move(native)), previous_(g_override) {
    g_override = native_.get();
}
// Runs before native_ is destroyed, so g_override is moved off the object while it still exists.
ScopedNative::~ScopedNative() { g_override = previous_; }

}  // namespace platform::ios
