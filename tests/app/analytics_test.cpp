// What a run's analytics.jsonl holds: every event of the second analytics SDK
// carries the dynamic super properties of the frame that tracked it, however
// many a frame tracks, and events tracked as the game quits are recorded
// with theirs before the process ends; nothing is dropped. In real time and
// in a reproducible run alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "command.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* kLuaMain = R"(
local API = CS.ThinkingAnalytics.ThinkingAnalyticsAPI
local Event = CS.ThinkingAnalytics.ThinkingdataCommonEvent
local props = API.GetThinkingdataCommonEvent()
local frame = 0
Event.ThinkingdataCommonEventCall('+', function() props:SetDynamicSuperProperties({ level = frame }) end)
API.SetDynamicSuperProperties(props)
MainValue = {}
function MainValue:Update()
    frame = frame + 1
    if frame == 5 then for i = 1, 50 do API.Track("burst", { i = i }) end end
    if frame == 10 then API.Track("last", {}) CS.UnityHelper.QuitGame() end
end
function MainValue:LateUpdate() end
function MainValue:OnDisable() end
function MainValue:OnApplicationQuit() frame = 99 API.Track("quit", {}) end
function MainValue:UnInit() end
)";

struct Mode {
    const char* name;
    std::vector<std::string> args;
};

class AnalyticsTest : public ::testing::TestWithParam<Mode> {};

TEST_P(AnalyticsTest, EachEventHasTheSuperPropertiesOfItsFrame) {
    TempDir dir;
    dir.Write("game/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})\n");
    dir.Write("game/LuaMain.lua", kLuaMain);
    ASSERT_EQ(apptest::PackGame(dir, "game").status, 0);
    std::vector<std::string> extra = GetParam().args;
    extra.insert(extra.end(), {"--seconds", "30"});
    const Result r = Virelune(apptest::RunArgs(dir, dir / "packaged", extra));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("Loom: no dispatcher")));
    EXPECT_THAT(r.out, Not(HasSubstr("in time")));

    std::istringstream lines(apptest::ReadAll(dir / "data/analytics.jsonl"));
    std::map<std::string, std::vector<int>> levels;  // event name -> the level of each
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line);
        levels[event["name"].get<std::string>()].push_back(event["params"].value("level", -1));
    }
    EXPECT_EQ(levels["burst"], std::vector<int>(50, 5));
    EXPECT_EQ(levels["last"], std::vector<int>{10});
    EXPECT_EQ(levels["quit"], std::vector<int>{99});
}

// An error in a handler is a script error that reached the host: --strict
// fails the run with it.
TEST(AnalyticsHandlers, AnErrorInAHandlerFailsAStrictRun) {
    TempDir dir;
    dir.Write("game/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})\n");
    std::string main = kLuaMain;
    main.replace(main.find("props:SetDynamicSuperProperties({ level = frame })"),
                 std::string("props:SetDynamicSuperProperties({ level = frame })").size(), "error('no level')");
    dir.Write("game/LuaMain.lua", main);
    ASSERT_EQ(apptest::PackGame(dir, "game").status, 0);
    const Result r = Virelune(apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.016", "--strict"}));
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Script error in a ThinkingdataCommonEventCall handler: LuaMain.lua:6: no level"));
}

INSTANTIATE_TEST_SUITE_P(Clocks, AnalyticsTest,
                         ::testing::Values(Mode{"RealTime", {}}, Mode{"Reproducible", {"--delta", "0.016"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
