// IronSourceManager against the headless ad SDK: shows and their callbacks,
// the show flag, interstitial reloads, the pause hook, and the impressions
// relayed to analytics.
#include "bindings/all_bindings.h"
#include "services/ads/iron_source_manager.h"

#include "services/ads/ad_helper.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "sdk/headless_ad_mediation.h"
#include "services/analytics/firebase_start.h"
#include "services/fake_sdks.h"
#include "script/bridge/lua_env.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using engine::LogLevel;
using sdk::ScriptedShow;
using Outcome = sdk::ScriptedShow::Outcome;

// Runs IronSourceManager against a scripted ad SDK and checks the show flag, the log, the reward
// callbacks and the analytics events that result. Start installs a headless SDK built from the
// test's script and only then calls Initialized, because the manager subscribes to the events of
// the SDK in place at that moment. Play then moves game time on so that a scripted show can end,
// while other tests raise SDK events by hand. The ad SDK, the analytics SDK and the Firebase flag
// are global state, so the constructor and destructor set and reset them around each test.
class IronSourceManagerTest : public ::testing::Test {
protected:
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    // The members declared further down are already built when this body runs, so the engine
    // exists and firebase is not null here.
    IronSourceManagerTest() {
        Firebase::Analytics::FirebaseStart::initialized = true;
        sdk::FirebaseAnalytics::Install(firebase);
    }
    // This body runs before the members are destroyed, so the globals let go of this test's SDKs
    // while the engine still exists.
    ~IronSourceManagerTest() override {
        sdk::AdMediation::ResetDefault();
        sdk::FirebaseAnalytics::ResetDefault();
        Firebase::Analytics::FirebaseStart::initialized = false;
    }

    IronSourceManager& Start(sdk::AdMediationScript script) {
        ads = std::make_shared<sdk::HeadlessAdMediation>(std::move(script));
        sdk::AdMediation::Install(ads);
        auto& m = IronSourceManager::Instance();
        m.Initialized();
        return m;
    }
    // Frames of 0.1 s until `seconds` of game time have passed.
    void Play(double seconds) { engine.StepFrames(static_cast<int>(seconds * 10 + 0.5), 0.1); }

    // Indexes one recorded event by parameter name. Using [] on the result for a name that was not
    // sent also gives an empty optional, so a nullopt check alone cannot tell a null parameter
    // from an absent one; the list of keys has to be checked separately.
    std::map<std::string, std::optional<std::string>> AdEvent(std::size_t i) {
        std::map<std::string, std::optional<std::string>> out;
        for (const auto& p : firebase->events.at(i).parameters) out[p.name] = p.value;
        return out;
    }

    support::TestEngine engine;
    std::shared_ptr<services_test::RecordingFirebase> firebase = std::make_shared<services_test::RecordingFirebase>();
    // Null until Start runs. A test that installs its own SDK must reach it through its own
    // pointer.
    std::shared_ptr<sdk::HeadlessAdMediation> ads;
};

TEST_F(IronSourceManagerTest, InitializedStartsTheSdkWithTheConfiguredKey) {
    auto& m = Start({});
    EXPECT_EQ(IronSourceManager::appKey, "7d3a9c0f2");
    EXPECT_EQ(ads->initKey(), "7d3a9c0f2");
    EXPECT_TRUE(ads->clientSideCallbacks());
    // One Initialized puts two handlers on this event and one on impressions.
    EXPECT_EQ(ads->events().rewardedVideoClosed.size(), 2u);
    EXPECT_EQ(m.gameObject().name(), "IronSourceManager");
    // Each call subscribes once more.
    m.Initialized();
    // 2 + 2 and 1 + 1: a second call neither replaces nor skips the handlers of the first.
    EXPECT_EQ(ads->events().rewardedVideoClosed.size(), 4u);
    EXPECT_EQ(ads->events().impressionDataReady.size(), 2u);
}

TEST_F(IronSourceManagerTest, WithNoVideoAvailableNothingHappens) {
    auto& m = Start({.rewardedAvailable = false});
    int calls = 0;
    EXPECT_FALSE(m.IsRewardedVideoAvailable());
    m.ShowRewardedVideo([&] { ++calls; }, "shop");
    // Gives a late callback or a late flag change time to show up before the checks.
    Play(3);
    EXPECT_EQ(ads->showsRequested(), 0);
    EXPECT_FALSE(m.IsPlayRewardVideo());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(engine.log().texts(LogLevel::Error).empty());
}

TEST_F(IronSourceManagerTest, ARewardedShowWithoutCallbackEndsTheFlag) {
    auto& m = Start({.shows = {{Outcome::Rewarded, 1.0, {}}}});
    m.ShowRewardedVideo();
    EXPECT_TRUE(m.IsPlayRewardVideo());
    Play(0.5);
    EXPECT_TRUE(m.IsPlayRewardVideo());
    // 1.5 s have now passed in all, beyond the 1.0 s the scripted show lasts.
    Play(1);
    EXPECT_FALSE(m.IsPlayRewardVideo());
}

TEST_F(IronSourceManagerTest, OnlyTheRewardedShowOfTwoRunsItsCallback) {
    // The scripted shows are used up in order: the first call gets the rewarded one, the second
    // the one closed without reward.
    auto& m = Start({.shows = {{Outcome::Rewarded, 1.0, {}}, {Outcome::Closed, 0.5, {}}}});
    int first = 0, second = 0;
    m.ShowRewardedVideo([&] { ++first; }, "a");
    Play(0.5);
    EXPECT_EQ(first, 0);  // not before the ad closed
    Play(1);
    EXPECT_EQ(first, 1);
    m.ShowRewardedVideo([&] { ++second; }, "b");
    EXPECT_TRUE(m.IsPlayRewardVideo());
    Play(1);
    // Still 1: the callback of the first show must not run again when the second closes.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(m.IsPlayRewardVideo());
}

TEST_F(IronSourceManagerTest, AFailedShowOnlyEndsTheFlag) {
    auto& m = Start({.shows = {{Outcome::Failed, 1.0, {}}}});
    int calls = 0;
    m.ShowRewardedVideo([&] { ++calls; });
    EXPECT_TRUE(m.IsPlayRewardVideo());
    // The script says 1.0 s, yet the flag is down after two frames, so a failure does not wait for
    // the length of the show.
    Play(0.2);
    EXPECT_FALSE(m.IsPlayRewardVideo());
    // Passes the 1.0 s mark as well, to show that no reward arrives late.
    Play(2);
    EXPECT_EQ(calls, 0);
}

TEST_F(IronSourceManagerTest, AFailingCallbackStillEndsTheShow) {
    auto& m = Start({.shows = {{Outcome::Rewarded, 0.5, {}}}});
    m.ShowRewardedVideo([] { throw std::runtime_error("script error in the reward"); });
    // The exception must not come out of the frame loop: if it did, it would leave Play and fail
    // the test here.
    Play(1);
    EXPECT_FALSE(m.IsPlayRewardVideo());
    EXPECT_TRUE(engine.log().Contains(LogLevel::Error, "script error in the reward"));
}

// An SDK whose show throws, as a plugin that lost its activity might.
class ThrowingShow : public sdk::HeadlessAdMediation {
public:
    // Only the show call is replaced; availability, start-up and events stay those of the headless
    // SDK, so the manager gets as far as this throw.
    void ShowRewardedVideo() override { throw std::runtime_error("no activity to show on"); }
};

TEST_F(IronSourceManagerTest, AShowThatThrowsIsLoggedAndKeepsWhatWasSetBefore) {
    // Start builds a plain headless SDK, so this test repeats its steps by hand, in the same
    // order: install, then initialize.
    auto sdk = std::make_shared<ThrowingShow>();
    sdk::AdMediation::Install(sdk);
    auto& m = IronSourceManager::Instance();
    m.Initialized();
    int calls = 0;
    m.ShowRewardedVideo([&] { ++calls; }, "shop");
    // The manager catches the exception and logs its own prefix followed by the exception's
    // message; the caller sees a normal return.
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "展示视频广告出现异常：no activity to show on"));
    EXPECT_FALSE(m.IsPlayRewardVideo());
    // The placement label was set before the failure, so impressions carry it.
    sdk->events().impressionDataReady.Raise(
        std::make_shared<const sdk::ImpressionData>(sdk::ImpressionData{.adUnit = "rewarded_video", .revenue = 0.5}));
    ASSERT_EQ(firebase->events.size(), 1u);
    EXPECT_EQ(AdEvent(0)["ad_from"], "shop");
    EXPECT_EQ(calls, 0);
}

TEST_F(IronSourceManagerTest, AClosedInterstitialLoadsTheNextOne) {
    auto& m = Start({});
    m.ShowRewardedVideo();
    ads->events().interstitialClosed.Raise(sdk::AdInfo{.adUnit = "interstitial"});
    // The count covers the whole test, so 1 also shows that Initialized loads no interstitial by
    // itself.
    EXPECT_EQ(ads->interstitialLoads(), 1);
    // The flag is shared: closing an interstitial lowers it even though a rewarded show was the
    // one started.
    EXPECT_FALSE(m.IsPlayRewardVideo());
}

TEST_F(IronSourceManagerTest, ThePauseHookLogsTheFlagAndTellsTheSdk) {
    Start({});
    engine->SetPaused(true);
    EXPECT_EQ(ads->lastPause(), true);
    engine->SetPaused(false);
    EXPECT_EQ(ads->lastPause(), false);
    const auto lines = engine.log().texts(LogLevel::Info);
    // The whole Info log is scanned, so any other line that ends in "True" or "False" would upset
    // these counts.
    int trues = 0, falses = 0;
    for (const auto& l : lines) {
        if (l.ends_with("True")) ++trues;
        if (l.ends_with("False")) ++falses;
    }
    EXPECT_EQ(trues, 1);
    EXPECT_EQ(falses, 1);
}

TEST_F(IronSourceManagerTest, TheTrackingSwitchDoesNothingOnAndroid) {
    Start({});
    AdHelper::SetAdvertiserTrackingEnabled(true);
    EXPECT_FALSE(engine.log().Contains(LogLevel::Info, "advertiser tracking"));
}

TEST_F(IronSourceManagerTest, ImpressionsOtherThanBannersReachAnalytics) {
    auto& m = Start({});
    auto raise = [&](sdk::ImpressionData d) {
        ads->events().impressionDataReady.Raise(std::make_shared<const sdk::ImpressionData>(d));
    };
    // Null impression data must be skipped without an event; the count of events below includes
    // this case.
    ads->events().impressionDataReady.Raise(nullptr);
    // Before any show: no "ad_from".
    raise({.adUnit = "rewarded_video", .adNetwork = "unity", .revenue = 0.0125, .precision = "BID"});
    for (const char* banner : {"banner", "Banner", "BANNER"}) raise({.adUnit = banner, .revenue = 1.0});
    // A null callback is accepted, and the placement label is still taken for the impressions that
    // follow.
    m.ShowRewardedVideo(nullptr, "shop");
    raise({.adUnit = std::nullopt, .adNetwork = "net", .revenue = 2.5, .precision = "RATE"});
    raise({.adUnit = "interstitial", .adNetwork = "net", .revenue = std::nullopt, .precision = "BID"});

    // Seven raises: one null and three banners are dropped, which leaves three.
    ASSERT_EQ(firebase->events.size(), 3u);
    for (const auto& e : firebase->events) EXPECT_EQ(e.name, "ad");
    std::vector<std::string> keys;
    for (const auto& p : firebase->events[0].parameters) keys.push_back(p.name);
    // Pins the order as well as the names. This event has no placement yet, so "ad_from" is sent
    // with a null value rather than left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"ad_id", "ad_format", "ad_from", "ad_source", "value", "ad_precision",
                                              "ad_platform", "currency"}));
    auto first = AdEvent(0);
    EXPECT_EQ(first["ad_id"], "7d3a9c0f2");
    EXPECT_EQ(first["ad_format"], "rewarded_video");
    EXPECT_EQ(first["ad_from"], std::nullopt);
    EXPECT_EQ(first["ad_source"], "unity");
    EXPECT_EQ(first["value"], "0.0125");
    EXPECT_EQ(first["ad_precision"], "BID");
    EXPECT_EQ(first["ad_platform"], "ironSource");
    EXPECT_EQ(first["currency"], "USD");
    auto noUnit = AdEvent(1);
    EXPECT_EQ(noUnit["ad_format"], std::nullopt);
    EXPECT_EQ(noUnit["ad_from"], "shop");
    EXPECT_EQ(noUnit["value"], "2.5");
    // Missing revenue becomes an empty text, unlike a missing ad unit, which stays null.
    EXPECT_EQ(AdEvent(2)["value"], "");
}

TEST_F(IronSourceManagerTest, ScriptsShowAVideoAndGetTheReward) {
    // One rewarded show of 0.5 s that brings one impression, the single event expected at the end.
    Start({.shows = {{Outcome::Rewarded, 0.5, {sdk::AdMediationScript::DefaultImpression()}}}});
    script::LuaEnv env;
    env.DoString(R"(
        rewards = 0
        local m = CS.IronSourceManager.Instance
        available = m:IsRewardedVideoAvailable()
        m:ShowRewardedVideo(function() rewards = rewards + 1 end, "daily")
        playing = m.IsPlayRewardVideo
        key = CS.IronSourceManager.appKey
        user = CS.IronSourceManager.uniqueUserId
    )");
    // The chunk left its results in Lua globals, so they can be read after it ended. "playing" was
    // read before any frame ran, while the show was still on.
    EXPECT_TRUE(env.Eval<bool>("return available"));
    EXPECT_TRUE(env.Eval<bool>("return playing"));
    EXPECT_EQ(env.Eval<std::string>("return key"), "7d3a9c0f2");
    EXPECT_EQ(env.Eval<std::string>("return user"), "test");
    Play(1);
    EXPECT_EQ(env.Eval<int>("return rewards"), 1);
    EXPECT_FALSE(env.Eval<bool>("return CS.IronSourceManager.Instance.IsPlayRewardVideo"));
    ASSERT_EQ(firebase->events.size(), 1u);
    EXPECT_EQ(AdEvent(0)["ad_from"], "daily");
}

}  // namespace
