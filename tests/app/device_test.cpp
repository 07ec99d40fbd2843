// `virelune run --device FILE`: a profile the sections refuse stops the run
// with the file and the key; a good one scripts the simulated SDKs, which the
// sample's ads and analytics flow shows in the log and in analytics.jsonl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"

namespace {

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RunDevice, AProfileTheSectionsRefuseStopsTheRun) {
    TempDir dir;
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"ironsource": {"bogus": 1}})", "device.json: ironsource.bogus: unknown key"},
        {R"({"nosuchsection": {}})", "device.json: nosuchsection: unknown key"},
        {R"({"firebase": )", "device.json: not valid JSON"},
    };
    for (const auto& c : cases) {
        const auto file = dir.Write("device.json", c.json);
        Result r = Virelune({"run", "--data", (dir / "data").string(), "--cache", (dir / "cache").string(), "--device",
                             file.string(), "--frames", "1"});
        EXPECT_EQ(r.status, 2) << c.json;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// The game sees the device's language: the profile's locale, unless
// --language names another; the machine's locale only without either.
TEST(RunDevice, TheSystemLanguageIsTheDevicesLocale) {
    TempDir dir;
    const auto file = dir.Write("device.json", R"({"locale": {"language": "ja", "country": "JP"}})");
    const std::vector<std::string> base = {
        "run",      "--data", (dir / "data").string(), "--cache", (dir / "cache").string(), "--device", file.string(),
        "--frames", "30"};
    Result device = Virelune(base, {"LANG=de_DE.UTF-8", "LANGUAGE", "LC_ALL", "LC_MESSAGES"});
    EXPECT_THAT(device.out, HasSubstr("[warning] Application.systemLanguage = Japanese\n")) << device.out;
    std::vector<std::string> named = base;
    named.insert(named.end(), {"--language", "French"});
    Result chosen = Virelune(named, {"LANG=de_DE.UTF-8", "LANGUAGE", "LC_ALL", "LC_MESSAGES"});
    EXPECT_THAT(chosen.out, HasSubstr("[warning] Application.systemLanguage = French\n")) << chosen.out;
}

// The sample in real time (the analytics SDK answers on a real clock), once
// with the default device (the video rewards) and once with a video the
// player closes early.
TEST(RunDevice, TheSampleShowsTheAdsAndAnalyticsFlow) {
    const struct {
        const char* profile;
        bool rewarded;
    } cases[] = {
        {R"({"firebase": {"check_seconds": 0}})", true},
        {R"({"firebase": {"check_seconds": 0}, "ironsource": {"shows": [{"outcome": "closed", "seconds": 0.2}]}})",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        TempDir dir;
        const auto file = dir.Write("device.json", c.profile);
        Result r = Virelune({"run", "--data", (dir / "data").string(), "--cache", (dir / "cache").string(), "--device",
                             file.string(), "--set", "quit_after=1.5"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("[info] Ads: showing a rewarded video"));
        EXPECT_THAT(r.out, HasSubstr("[info] Ads: rewarded video over"));
        if (c.rewarded) {
            EXPECT_THAT(r.out, HasSubstr("[info] Ads: rewarded video watched: 10 gems"));
        } else {
            EXPECT_THAT(r.out, HasSubstr("closed (closed early)"));
            EXPECT_THAT(r.out, Not(HasSubstr("rewarded video watched")));
        }
        EXPECT_THAT(r.out, Not(HasSubstr("[error]")));

        std::istringstream lines(apptest::ReadAll(dir / "data/analytics.jsonl"));
        // Each SDK keeps its own order; the two record independently.
        std::map<std::string, std::vector<std::string>> events;
        for (std::string line; std::getline(lines, line);) {
            const auto j = nlohmann::json::parse(line);
            events[j["sdk"].get<std::string>()].push_back(j["name"].get<std::string>());
            if (j["name"] == "ad") {
                EXPECT_EQ(j["params"]["ad_from"], "sample");
            }
            if (j["sdk"] == "thinkingdata") {
                EXPECT_EQ(j["params"]["build"], "sample");
            }
        }
        std::map<std::string, std::vector<std::string>> expected = {{"thinkingdata", {"app_start"}},
                                                                    {"firebase", {"game_start", "ad"}}};
        if (c.rewarded) {
            expected["firebase"].push_back("reward");
            expected["thinkingdata"].push_back("reward");
        }
        EXPECT_EQ(events, expected);
    }
}

}  // namespace
