// FirebaseStart: the start on the SDK's answer, events refused before it,
// what reaches the SDK and the log line, the culture-aware parameter text,
// and the analytics file as a person reads it.
#include "services/analytics/firebase_start.h"

#include "engine/device_profile.h"
#include "engine/log.h"
#include "sdk/analytics_log.h"
#include "sdk/headless_firebase_analytics.h"
#include "services/fake_sdks.h"
#include "support/engine_steps.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using engine::LogLevel;
using Firebase::Analytics::FirebaseStart;
using Firebase::Analytics::TextDictionary;
using services_test::RecordingFirebase;

// Drives FirebaseStart with two SDKs: a recording fake that answers on the caller's thread, and
// the headless one, whose events are read back from a file in the engine's data directory. Either
// is put in place with Install, then Start asks it for the dependency check, and LogEvent passes
// events on once the answer was good. The installed SDK and the flag FirebaseStart::initialized
// are static, so both fixtures put them back at the end, or one test would start in the state
// another left. The ParseToString tests need no SDK, since the text depends on the dictionary and
// the locale.
class FirebaseStartTest : public ::testing::Test {
protected:
    FirebaseStartTest() {
        FirebaseStart::initialized = false;
        sdk::FirebaseAnalytics::Install(firebase);
    }
    // This body runs before the members are destroyed, so the fake is replaced while the engine
    // still exists.
    ~FirebaseStartTest() override {
        sdk::FirebaseAnalytics::ResetDefault();
        FirebaseStart::initialized = false;
    }

    support::TestEngine engine;
    // The test keeps its own reference to the installed fake, to script its answers beforehand and
    // read what it received afterwards.
    std::shared_ptr<RecordingFirebase> firebase = std::make_shared<RecordingFirebase>();
};

TEST_F(FirebaseStartTest, StartsOnlyWhenTheDependenciesAreAvailable) {
    // The fake now stores the callback instead of calling it, so Start returns with the check
    // still open and the state before the answer can be looked at.
    firebase->answerLater = true;
    FirebaseStart::Start();
    // Before the answer: refused with the error line, and not queued either.
    FirebaseStart::LogEvent("early", {{"k", "v"}});
    EXPECT_FALSE(FirebaseStart::Initialized());
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "初始化失败，不能写入事件"));

    // Answer runs the stored callback on this thread, so everything the start does is finished
    // when it returns and no wait is needed.
    firebase->Answer();
    EXPECT_TRUE(FirebaseStart::Initialized());
    EXPECT_TRUE(firebase->collection);
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "Create and hold a reference to your FirebaseApp"));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "Create and hold a reference to your FirebaseApp OK!!!"));
    // Still empty after a successful start: "early" was dropped, not kept and sent once the SDK
    // was ready.
    EXPECT_TRUE(firebase->events.empty());
}

TEST_F(FirebaseStartTest, AnotherStatusIsLoggedByNameAndLaterEventsAreRefused) {
    // Has to be set before Start, because the fake reads it and answers inside that call.
    firebase->status = sdk::DependencyStatus::UnavailableMissing;
    FirebaseStart::Start();
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "Could not resolve all Firebase dependencies: UnavailableMissing"));
    EXPECT_FALSE(FirebaseStart::Initialized());
    FirebaseStart::LogEvent("login", {});
    EXPECT_TRUE(firebase->events.empty());
}

TEST_F(FirebaseStartTest, AFailureWhileStartingIsLoggedAndLeavesItUnstarted) {
    // The fake throws from SetAnalyticsCollectionEnabled, so the check itself succeeds and the
    // failure comes in the step after it. The exception's text ends up behind "test Error: " in
    // the log.
    firebase->failEnabling = true;
    FirebaseStart::Start();
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "test Error: collection switch broke"));
    EXPECT_FALSE(FirebaseStart::Initialized());
}

TEST_F(FirebaseStartTest, EventsReachTheSdkInOrderWithTheirLogLine) {
    FirebaseStart::Start();
    FirebaseStart::LogEvent("empty", {});
    FirebaseStart::LogEvent("blank", {{"note", ""}});
    // "gone" has no value: it counts as a parameter and is sent, but the text leaves it out. Hence
    // the line says 3 while showing just a=2,z=1.
    FirebaseStart::LogEvent("shop", {{"z", "1"}, {"a", "2"}, {"gone", std::nullopt}});

    ASSERT_EQ(firebase->events.size(), 3u);
    EXPECT_EQ(firebase->events[0].name, "empty");
    // An empty dictionary goes through the LogEvent overload without parameters, which the fake
    // marks with false.
    EXPECT_FALSE(firebase->events[0].withParameters);
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "当前事件名为：empty,测试写入数据:0,数据为:"));

    // The empty value is sent as it is, but the line shows no pairs.
    ASSERT_EQ(firebase->events[1].parameters.size(), 1u);
    EXPECT_EQ(firebase->events[1].parameters[0].name, "note");
    EXPECT_EQ(firebase->events[1].parameters[0].value, "");
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "当前事件名为：blank,测试写入数据:1,数据为:"));

    // Parameters keep the dictionary's order; the line sorts them.
    const auto& shop = firebase->events[2].parameters;
    ASSERT_EQ(shop.size(), 3u);
    EXPECT_EQ(shop[0].name, "z");
    EXPECT_EQ(shop[1].name, "a");
    // A missing value stays missing on its way to the SDK, unlike the empty string of "blank"
    // above.
    EXPECT_EQ(shop[2].value, std::nullopt);
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "当前事件名为：shop,测试写入数据:3,数据为:a=2,z=1"));
}

TEST(FirebaseParseToString, SortsByCultureAndLeavesOutEmptyPairs) {
    // A pair is left out when its key or its value is empty or the value is missing: {b=2, a=1,
    // c=""} gives "a=1,b=2", and a dictionary with no usable pair gives an empty text without
    // stray commas.
    const struct {
        TextDictionary in;
        std::string out;
    } cases[] = {
        {{{"b", "2"}, {"a", "1"}, {"c", ""}}, "a=1,b=2"},
        // Letter case is a lesser difference than the letter: not code-unit order (A, B, a, b).
        {{{"b", "3"}, {"B", "4"}, {"a", "1"}, {"A", "2"}}, "a=1,A=2,b=3,B=4"},
        // Accents come after the base letter, before the next one.
        {{{"f", "3"}, {"é", "2"}, {"e", "1"}}, "e=1,é=2,f=3"},
        {{{"", "x"}, {"k", std::nullopt}}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FirebaseStart::ParseToString(c.in), c.out);
}

// The device's own locale decides the order, as a phone's settings do: in
// Swedish "ö" is a letter after "z", elsewhere an "o" with an accent.
TEST(FirebaseParseToString, SortsByTheDeviceProfilesLocale) {
    // Given in an order that neither locale produces, so a text that was not sorted at all fails
    // both checks.
    const TextDictionary keys = {{"z", "3"}, {"ö", "2"}, {"o", "1"}};
    // The section's check does nothing, so the language and country are taken without any demands
    // on them.
    const engine::DeviceProfileSection sections[] = {{"locale", [](const nlohmann::json&, engine::ProfileCheck&) {}}};
    const auto withLocale = [&](const char* language, const char* country) {
        auto device = std::make_shared<engine::DeviceProfile>(engine::DeviceProfile::FromJson(
            {{"locale", {{"language", language}, {"country", country}}}}, sections, "device.json"));
        // This engine lives until the lambda returns, so the text is built under its device's
        // locale, and it is gone before the next locale is tried.
        support::TestEngine engine([&](engine::EngineOptions& o) { o.device = device; });
        return FirebaseStart::ParseToString(keys);
    };
    EXPECT_EQ(withLocale("sv", "SE"), "o=1,z=3,ö=2");
    EXPECT_EQ(withLocale("de", "DE"), "o=1,ö=2,z=3");
}

// The headless SDK behind the class: the check on its own thread, the file.
class FirebaseAnalyticsFile : public ::testing::Test {
protected:
    ~FirebaseAnalyticsFile() override {
        sdk::FirebaseAnalytics::ResetDefault();
        FirebaseStart::initialized = false;
    }
    // The check takes 0.01 seconds on another thread, so a test must call WaitForChecks on the
    // returned SDK before it relies on the start.
    std::shared_ptr<sdk::HeadlessFirebaseAnalytics> Install() {
        auto sdk = std::make_shared<sdk::HeadlessFirebaseAnalytics>(
            sdk::FirebaseScript{.status = sdk::DependencyStatus::Available, .checkSeconds = 0.01},
            sdk::AnalyticsLog::ForDataDir(engine.dataDir()));
        sdk::FirebaseAnalytics::Install(sdk);
        return sdk;
    }
    // Uses ordered_json because plain json sorts its keys, which would hide the order the
    // parameters were written in. A line that is not valid JSON throws and fails the test; a file
    // that does not exist gives an empty list.
    std::vector<nlohmann::ordered_json> Lines() {
        std::ifstream in(std::filesystem::path(engine.dataDir()) / "analytics.jsonl");
        std::vector<nlohmann::ordered_json> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
        return lines;
    }
    support::TestEngine engine;
};

TEST_F(FirebaseAnalyticsFile, EveryEventIsOneLineWithItsParametersInOrder) {
    FirebaseStart::initialized = false;
    auto sdk = Install();
    FirebaseStart::Start();
    // Without this wait the events below could come before the answer and be refused.
    sdk->WaitForChecks();
    ASSERT_TRUE(FirebaseStart::Initialized());
    FirebaseStart::LogEvent("level_up", {{"level", "3"}, {"class", "mage"}, {"none", std::nullopt}});
    FirebaseStart::LogEvent("open", {});

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["sdk"], "firebase");
    EXPECT_EQ(lines[0]["name"], "level_up");
    // A parameter without a value is written as null, not skipped, and an event without parameters
    // still has an empty object.
    EXPECT_EQ(lines[0]["params"].dump(), R"({"level":"3","class":"mage","none":null})");
    EXPECT_TRUE(lines[0]["time"].is_string());
    EXPECT_EQ(lines[1]["params"].dump(), "{}");
}

TEST_F(FirebaseAnalyticsFile, AnSdkEndedBeforeItAnswersLeavesAnalyticsUnstarted) {
    // With a check of 30 seconds the SDK is certain to be unanswered when it is ended.
    auto sdk = std::make_shared<sdk::HeadlessFirebaseAnalytics>(
        sdk::FirebaseScript{.status = sdk::DependencyStatus::Available, .checkSeconds = 30},
        sdk::AnalyticsLog::ForDataDir(engine.dataDir()));
    sdk::FirebaseAnalytics::Install(sdk);
    FirebaseStart::Start();
    const auto start = std::chrono::steady_clock::now();
    // The installed reference goes first, then the local one, so the time measured covers the
    // SDK's end.
    sdk::FirebaseAnalytics::Install(nullptr);
    sdk.reset();  // the end of a run: the check is not waited out
    // Five seconds leaves room for a slow machine and is still far below the 30 that waiting out
    // the check would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(FirebaseStart::Initialized());
}

TEST_F(FirebaseAnalyticsFile, AFileThatCannotBeWrittenIsReportedOnceAndTheGameGoesOn) {
    // A directory standing where the file should be makes opening it for writing fail, whatever
    // rights the tests run with.
    std::filesystem::create_directories(std::filesystem::path(engine.dataDir()) / "analytics.jsonl");
    auto sdk = Install();
    FirebaseStart::Start();
    sdk->WaitForChecks();
    FirebaseStart::LogEvent("one", {});
    FirebaseStart::LogEvent("two", {});
    const auto errors = engine.log().texts(LogLevel::Error);
    // Two events were logged but one error is expected, so the second failed write is silent.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("analytics: cannot write "), std::string::npos);
    EXPECT_NE(errors[0].find("analytics.jsonl: Is a directory"), std::string::npos);
    engine.StepFrames(2);
    // The log line of the second event is still written although its file line could not be.
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "当前事件名为：two,测试写入数据:0,数据为:"));
}

}  // namespace
