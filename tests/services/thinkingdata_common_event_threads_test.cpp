// ThinkingdataCommonEvent: the properties handed over, the handlers that run
// before, and the SDK asking on a thread of its own while script handlers
// may only run on the main thread.
#include "bindings/all_bindings.h"
#include "services/analytics/thinkingdata_common_event.h"

#include "engine/log.h"
#include "network/loom.h"
#include "sdk/analytics_log.h"
#include "sdk/headless_thinking_data.h"
#include "script/bridge/lua_env.h"
#include "services/analytics/thinking_analytics_api.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using ThinkingAnalytics::ThinkingdataCommonEvent;
using Dictionary = ThinkingdataCommonEvent::Dictionary;

// Checks what ThinkingdataCommonEvent answers when asked for its dynamic properties. Handlers sit
// in one static list and run before the answer is read, so a handler can replace the dictionary
// that the same call returns. On the main thread they run directly; a call from another thread
// needs Loom initialized and the main thread stepping frames, and without Loom it gets the held
// dictionary with no handler run. The last suite follows the path from Lua through the SDK to the
// analytics file. Props makes shared dictionaries, so tests can compare them by identity.
std::shared_ptr<const Dictionary> Props(const char* json) {
    return std::make_shared<const Dictionary>(Dictionary::parse(json));
}

class CommonEventTest : public ::testing::Test {
protected:
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    // The list outlives a test, and its handlers capture that test's locals by reference. One left
    // behind would touch dead variables when the next test raises it.
    CommonEventTest() { ThinkingdataCommonEvent::ClearThinkingdataCommonEventCall(); }
    ~CommonEventTest() override {
        ThinkingdataCommonEvent::ClearThinkingdataCommonEventCall();
        sdk::ThinkingData::ResetDefault();
    }
    support::TestEngine engine;
    // The dictionary belongs to this object, while the handlers are shared by all objects of the
    // class.
    ThinkingdataCommonEvent ev;
};

TEST_F(CommonEventTest, WithNoHandlersItGivesWhatWasSetOrNothing) {
    EXPECT_EQ(ev.GetDynamicSuperProperties(), nullptr);
    auto props = Props(R"({"vip": 3})");
    ev.SetDynamicSuperProperties(props);
    EXPECT_EQ(ev.GetDynamicSuperProperties(), props);  // the same dictionary, not a copy
}

TEST_F(CommonEventTest, HandlersRunInOrderAndMayReplaceWhatThisCallReturns) {
    std::vector<int> order;
    auto replaced = Props(R"({"gold": 10})");
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([&] { order.push_back(1); });
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([&] {
        order.push_back(2);
        ev.SetDynamicSuperProperties(replaced);
    });
    // Set before the call, then overwritten by the second handler during it, so the result shows
    // gold 10: the dictionary is read after the handlers have run.
    ev.SetDynamicSuperProperties(Props(R"({"gold": 1})"));
    EXPECT_EQ(ev.GetDynamicSuperProperties(), replaced);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(CommonEventTest, ChangingTheHandlersWhileRaisedCountsFromTheNextRaise) {
    int a = 0, b = 0;
    // Only the address serves as the key that names the handler for removal; the value is not
    // used.
    int keyA = 0;
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall(
        [&] {
            ++a;
            // The handler removes itself while it runs and adds another. The raise under way keeps
            // to the handlers it began with, so the first call gives a = 1, b = 0 and the second a
            // = 1, b = 1.
            ThinkingdataCommonEvent::RemoveThinkingdataCommonEventCall(&keyA);
            ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([&] { ++b; });
        },
        &keyA);
    ev.GetDynamicSuperProperties();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    ev.GetDynamicSuperProperties();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // Its handler is already gone, so removing the same key again reports false.
    EXPECT_FALSE(ThinkingdataCommonEvent::RemoveThinkingdataCommonEventCall(&keyA));
}

TEST_F(CommonEventTest, AnotherThreadHasTheHandlersRunOnTheMainThread) {
    Loom::Initialize();
    const auto main = std::this_thread::get_id();
    std::thread::id ranOn;
    auto props = Props(R"({"from": "handler"})");
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([&] {
        ranOn = std::this_thread::get_id();
        ev.SetDynamicSuperProperties(props);
    });
    // launch::async forces a real second thread. A deferred task would run inside get(), on the
    // main thread, and miss the case under test.
    auto asked = std::async(std::launch::async, [&] { return ev.GetDynamicSuperProperties(); });
    // The handler needs main-thread frames, so the main thread polls with a zero wait and keeps
    // stepping. Blocking in get() here would hold up the very thread the worker is waiting for.
    ASSERT_TRUE(engine.StepUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 10000000));
    EXPECT_EQ(asked.get(), props);
    EXPECT_EQ(ranOn, main);
}

TEST_F(CommonEventTest, AHandlerErrorReachesTheCallerOnEitherThread) {
    Loom::Initialize();
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([] { throw std::runtime_error("handler broke"); });
    // On the main thread the handler's exception comes straight out of the call.
    EXPECT_THROW(ev.GetDynamicSuperProperties(), std::runtime_error);
    auto asked = std::async(std::launch::async, [&] { return ev.GetDynamicSuperProperties(); });
    ASSERT_TRUE(engine.StepUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                 10000000));
    // Here it was thrown on the main thread, carried back to the waiting worker, and is rethrown
    // by the future.
    EXPECT_THROW(asked.get(), std::runtime_error);
}

TEST_F(CommonEventTest, WithNoDispatcherAnotherThreadIsAnsweredAtOnceWithoutTheHandlers) {
    int calls = 0;
    ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([&] { ++calls; });
    auto props = Props(R"({"k": 1})");
    ev.SetDynamicSuperProperties(props);
    const auto start = std::chrono::steady_clock::now();
    // Loom::Initialize is left out on purpose in this test. No frames are needed for the answer,
    // so get() may block directly.
    auto asked = std::async(std::launch::async, [&] { return ev.GetDynamicSuperProperties(); });
    EXPECT_EQ(asked.get(), props);
    // An answer sooner than handlerWait shows that the worker did not sit out the time limit for
    // handlers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, ThinkingdataCommonEvent::handlerWait);
    EXPECT_EQ(calls, 0);
}

// The whole road: a script registers the provider and a handler, the SDK
// records on its worker thread, the handler runs on the main thread and its
// properties reach the analytics file.
// With "ask_on": "caller" the SDK asks inside Track, on the main thread.
class ScriptRoad : public CommonEventTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScriptRoad, ScriptHandlersFeedTheEventsTheSdkRecords) {
    Loom::Initialize();
    auto sdk = std::make_shared<sdk::HeadlessThinkingData>(sdk::ThinkingDataScript{.askOnCaller = GetParam()},
                                                           sdk::AnalyticsLog::ForDataDir(engine.dataDir()));
    // Has to come before the script, whose Track calls go to the SDK installed at that time.
    sdk::ThinkingData::Install(sdk);
    script::LuaEnv env;
    env.DoString(R"(
        local API = CS.ThinkingAnalytics.ThinkingAnalyticsAPI
        local CE = CS.ThinkingAnalytics.ThinkingdataCommonEvent
        asked = 0
        ev = API.GetThinkingdataCommonEvent()
        CE.ThinkingdataCommonEventCall('+', function()
            asked = asked + 1
            ev:SetDynamicSuperProperties({ level = 7, asked = asked })
        end)
        -- Removed before the events: a raise already under way on the SDK's
        -- thread keeps the handlers it started with.
        local removed = function() error("removed handlers do not run") end
        CE.ThinkingdataCommonEventCall('+', removed)
        CE.ThinkingdataCommonEventCall('-', removed)
        API.SetDynamicSuperProperties(ev)
        API.Track("battle_end", { result = "win" })
        API.Track("shop_open")
        nothing = CE():GetDynamicSuperProperties()
    )");
    // The script asked a fresh object. The handler ran for that call too, but it sets its
    // properties on `ev`, so the fresh one still has none.
    EXPECT_TRUE(env.Eval<bool>("return nothing == nil"));
    // When the SDK asks on its own thread, its requests need main-thread frames to be answered.
    // Waiting for Idle also makes sure both events are recorded before the file is read.
    ASSERT_TRUE(engine.StepUntil([&] { return sdk->Idle(); }, 10000000));
    EXPECT_EQ(env.Eval<int>("return asked"), 3);  // two events and the script's own call

    std::ifstream in(std::filesystem::path(engine.dataDir()) / "analytics.jsonl");
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["sdk"], "thinkingdata");
    EXPECT_EQ(lines[0]["name"], "battle_end");
    // "level" comes from the handler and "result" from the Track call: both sets end up in the
    // same params object.
    EXPECT_EQ(lines[0]["params"]["level"], 7);
    EXPECT_EQ(lines[0]["params"]["result"], "win");
    EXPECT_EQ(lines[1]["params"]["level"], 7);
    EXPECT_FALSE(engine.log().Contains(engine::LogLevel::Warning, "script function"));
    EXPECT_FALSE(engine.log().Contains(engine::LogLevel::Error, "removed handlers"));
}

// Runs the test once for each value, with the suffix "SdkThread" for false and "Caller" for true.
INSTANTIATE_TEST_SUITE_P(AskOn, ScriptRoad, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Caller" : "SdkThread"; });

}  // namespace
