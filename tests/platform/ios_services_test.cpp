// The iOS services: inert in the Android build, the Game Center chain in
// every build, and the simulated iOS device's answers from the profile.
#include "platform/ios/att_auth.h"
#include "platform/ios/game_center_helper.h"
#include "platform/ios/ios_helper.h"
#include "platform/ios/ios_native.h"
#include "platform/native_helper.h"

#include "android_fixture.h"

#include <gtest/gtest.h>

namespace {

using Result = std::tuple<int, std::optional<std::string>, std::optional<std::string>>;

#if !defined(VIRELUNE_PLATFORM_IOS)
// Runs the iOS helpers and the Game Center sign-in in several settings: an Android build where the
// iOS side does nothing, direct calls to the delegates, and a simulated device that answers from a
// JSON profile. A sign-in goes from SignIn to InitGameCenterDelegate, which takes the result and
// player id, then to VerificationGameCenterAuthDelegate, which brings the token and completes the
// callback. The callbacks between these steps sit in static members of GameCenterHelper, so they
// can outlive a test.
TEST(IosServices, InertInTheAndroidBuild) {
    support::TestEngine engine;
    iOSHelper::ResetForNewProcess();
    EXPECT_FALSE(iOSHelper::isDebug());
    EXPECT_EQ(iOSHelper::CanOpenURL(iOSHelper::urlScheme), 0);
    EXPECT_EQ(iOSHelper::GetCountryCode(), std::nullopt);
    EXPECT_EQ(iOSHelper::GetPackageValue("id"), std::nullopt);
    EXPECT_EQ(iOSHelper::GetBundleId(), std::nullopt);
    EXPECT_EQ(iOSHelper::GetOnOpenURL(), std::nullopt);
    bool called = false;
    iOSHelper::InitRemoteNotification([&](std::string) { called = true; });
    iOSHelper::ShowAlert("t", "m", "OK", [&] { called = true; });
    ATTAuth::RequestTrackingAuthorizationWithCompletionHandler([&](int) { called = true; });
    EXPECT_EQ(ATTAuth::GetAppTrackingAuthorizationStatus(), 0);
    // Frames are stepped so that a callback queued for later would have its chance to run before
    // the check.
    engine.StepFrames(5);
    EXPECT_FALSE(called);
    EXPECT_EQ(engine.log().size(), 0u);
}
#endif

TEST(GameCenter, SignInChainsTheResultAndTheToken) {
    support::TestEngine engine;
    std::vector<Result> results;
    GameCenterHelper::SignIn(
        [&](int r, std::optional<std::string> id, std::optional<std::string> t) { results.emplace_back(r, id, t); });
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "GameCenterHelper.SignIn"));
    // Result 0 ends the attempt at once: the callback gets neither a player id nor a token,
    // although an id was passed.
    GameCenterHelper::InitGameCenterDelegate(0, "ignored");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], Result(0, std::nullopt, std::nullopt));

    // Result 1 only logs and keeps the player id; the callback waits for the token. It is still
    // the one given to SignIn above, so the earlier result 0 did not use it up.
    GameCenterHelper::InitGameCenterDelegate(1, "G:7");
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Warning, "get game center playerid is G:7"));
    GameCenterHelper::VerificationGameCenterAuthDelegate("");
    EXPECT_EQ(results.size(), 1u);
    GameCenterHelper::VerificationGameCenterAuthDelegate("tok");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], Result(1, std::string("G:7"), std::string("tok")));
}

TEST(GameCenter, ATokenBeforeAnySignInDoesNothing) {
    support::TestEngine engine;
    // These static members may still hold callbacks from an earlier test, whose captured locals
    // are gone, so they are cleared before any delegate is called.
    GameCenterHelper::verificationGameCenterResult = nullptr;
    GameCenterHelper::initGameCenterResult = nullptr;
    GameCenterHelper::VerificationGameCenterAuthDelegate("tok");
    GameCenterHelper::InitGameCenterDelegate(1, "G:1");
    GameCenterHelper::SignIn(nullptr);  // a null act is never invoked
    GameCenterHelper::InitGameCenterDelegate(1, "G:1");
    GameCenterHelper::VerificationGameCenterAuthDelegate("tok");
    std::string got;
    // getToken registers for the token directly, without a sign-in, so the callback receives only
    // the token string.
    GameCenterHelper::getToken([&](std::string t) { got = t; });
    GameCenterHelper::VerificationGameCenterAuthDelegate("direct");
    EXPECT_EQ(got, "direct");
}

#if defined(VIRELUNE_PLATFORM_IOS)
// The iOS build: the facade forwards to iOSHelper, whose native side answers
// from the profile's "ios" section.
TEST(IosBuild, TheFacadeForwardsToTheIosServices) {
    support::TestEngine engine([](engine::EngineOptions& o) {
        o.device = support::Profile(R"({"ios": {"bundle": {"id": "com.example.ios"}, "country": "NZ",
            "url_schemes": ["halvorixtrevmox://"]}, "dialogs": {"after_seconds": 0}})");
    });
    Loom::Initialize();
    iOSHelper::ResetForNewProcess();
    EXPECT_TRUE(NativeHelper::isIOS());
    EXPECT_FALSE(NativeHelper::isAndroid());
    EXPECT_EQ(NativeHelper::GetPlatform(), "iOS");
    EXPECT_TRUE(NativeHelper::isDebug());
    EXPECT_EQ(NativeHelper::GetBundleId(), "com.example.ios");
    EXPECT_EQ(NativeHelper::GetSystemCountry(), "NZ");
    EXPECT_FALSE(NativeHelper::GooglePlayAvailability());
    bool pressed = false;
    NativeHelper::ShowAlert("t", "m", "OK", [&] { pressed = true; });
    // The dialog delay is 0 s in this profile, so two frames are enough for the button callback.
    engine.StepFrames(2);
    EXPECT_TRUE(pressed);
}
#endif

// The iOS build's native side, answering from the profile.
TEST(IosServices, TheSimulatedIosDeviceAnswersFromTheProfile) {
    support::TestEngine engine([](engine::EngineOptions& o) {
        o.device = support::Profile(R"({"ios": {"bundle": {"id": "com.example.ios", "version": "9"}, "country": "JP",
            "url_schemes": ["halvorixtrevmox://"], "open_url": "game://open", "tracking_status": 2,
            "push_token": "apns-1", "game_center": {"result": 1, "player_id": "G:42", "token": "gct"}},
            "dialogs": {"answer": "negative", "after_seconds": 0.1}})");
    });
    Loom::Initialize();
    // The simulated native side must be in place before the helpers are asked anything; with it,
    // they answer from the profile even in the Android build, where they are otherwise inert.
    platform::ios::ScopedNative simulated(platform::ios::MakeSimulatedNative());
    iOSHelper::ResetForNewProcess();
    EXPECT_TRUE(iOSHelper::isDebug());
    // Zero because the profile's url_schemes list holds no entry for https.
    EXPECT_EQ(iOSHelper::CanOpenURL("https://x"), 0);
    EXPECT_EQ(iOSHelper::GetBundleId(), "com.example.ios");
    EXPECT_EQ(iOSHelper::GetPackageValue("version"), "9");
    EXPECT_EQ(iOSHelper::GetCountryCode(), "JP");
    EXPECT_EQ(iOSHelper::GetOnOpenURL(), "game://open");
    EXPECT_EQ(ATTAuth::GetAppTrackingAuthorizationStatus(), 2);

    std::vector<std::string> seen;
    iOSHelper::InitRemoteNotification([&](std::string t) { seen.push_back("token " + t); });
    iOSHelper::ShowAlert(
        "t", "m", "OK", [&] { seen.push_back("ok"); }, "No", [&] { seen.push_back("no"); });
    ATTAuth::RequestTrackingAuthorizationWithCompletionHandler(
        [&](int s) { seen.push_back("att " + std::to_string(s)); });
    std::vector<Result> results;
    GameCenterHelper::SignIn(
        [&](int r, std::optional<std::string> id, std::optional<std::string> t) { results.emplace_back(r, id, t); });
    EXPECT_TRUE(seen.empty());  // every answer comes in a later frame
    engine.StepFrames(12);
    // The alert was requested before the tracking prompt but comes last, because its delay is 0.1
    // s. The negative answer presses the second button, so only the No callback runs.
    EXPECT_EQ(seen, (std::vector<std::string>{"token apns-1", "att 2", "no"}));
    ASSERT_EQ(results.size(), 1u);
    // No delegate is called by hand here: the simulated side takes the sign-in through both steps,
    // with the result, id and token from the profile.
    EXPECT_EQ(results[0], Result(1, std::string("G:42"), std::string("gct")));
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "device: dialog button pressed: \"No\""));
}

}  // namespace
