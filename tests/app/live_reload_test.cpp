// A changed main-stage module is reloaded into the running game: its new
// code runs from the next frame, OnReload carries the old table's state
// over, and a module that does not compile keeps its old code with one
// error line naming file and line. The game itself is never restarted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command.h"

using apptest::Child;
using apptest::Result;
using apptest::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string Counter(int version, const std::string& extra = "") {
    return "local Counter = { count = 0, version = " + std::to_string(version) + R"( }
function Counter.Tick() Counter.count = Counter.count + 1 end
function Counter.OnReload(old) Counter.count = old.count end
)" + extra +
           "return Counter\n";
}

const char* kLuaMain = R"(
local H = CS.UnityHelper
local said = {}
MainValue = {}
function MainValue:Update()
    local Counter = require 'Game.Counter'
    Counter.Tick()
    if not said[Counter.version] then
        said[Counter.version] = true
        H.Log(string.format("reload: version %d at count %d", Counter.version, Counter.count))
    end
end
function MainValue:LateUpdate() end
function MainValue:OnDisable() end
function MainValue:OnApplicationQuit() end
function MainValue:UnInit() end
)";

class LiveReload : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("scripts/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})\n");
        dir.Write("scripts/LuaMain.lua", kLuaMain);
        dir.Write("scripts/Game/Counter.lua", Counter(1));
        ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    }
    bool WaitFor(Child& child, const std::string& text) {
        for (int i = 0; i < 1500; ++i) {
            if (child.OutSoFar().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A new modification time, then the text.
    void Save(const std::string& rel, const std::string& text) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        dir.Write(rel, text);
    }
    TempDir dir;
};

TEST_F(LiveReload, TheModuleRunsAgainAndKeepsItsState) {
    Child child(
        apptest::RunArgs(dir, dir / "packaged", {"--seconds", "30", "--reload-modules", (dir / "scripts").string()}),
        dir.path());
    ASSERT_TRUE(WaitFor(child, "reload: version 1 at count 1"));
    Save("scripts/Game/Counter.lua", Counter(2));
    ASSERT_TRUE(WaitFor(child, "virelune: reloaded Game/Counter.lua")) << child.OutSoFar();
    ASSERT_TRUE(WaitFor(child, "reload: version 2 at count "));

    // Broken code: one line with file and line, and version 2 goes on.
    Save("scripts/Game/Counter.lua", Counter(3, "local x = = 1\n"));
    ASSERT_TRUE(WaitFor(child, "did not reload")) << child.OutSoFar();
    // A runtime error while it runs: the old code stays too.
    Save("scripts/Game/Counter.lua", Counter(4, "error('not today')\n"));
    ASSERT_TRUE(WaitFor(child,
                        "Game/Counter.lua:4: not today [stack traceback: [C]: in function 'error'; Game/Counter.lua:4: "
                        "in main chunk]; the old code stays"))
        << child.OutSoFar();
    child.Signal(SIGTERM);
    const Result r = child.Wait(std::chrono::seconds(10));

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[error] virelune: Game/Counter.lua did not reload: Game/Counter.lua:4: unexpected "
                                 "symbol near '='; the old code stays\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("version 3")));
    EXPECT_THAT(r.out, Not(HasSubstr("version 4")));
    // The state came over: version 2 counts on from where version 1 was.
    const auto at = r.out.find("reload: version 2 at count ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stoi(r.out.substr(at + std::string("reload: version 2 at count ").size())), 1) << r.out;
    EXPECT_EQ(r.out.find("Create App"), r.out.rfind("Create App")) << "the game restarted";
}

// A module changed before its first require is loaded new.
TEST_F(LiveReload, AModuleNotLoadedYetGetsTheNewCodeAtItsFirstRequire) {
    std::string main = kLuaMain;
    main.replace(main.find("    local Counter"), 0,
                 "    if not CS.UnityHelper.FileExist(CS.engine.Application.persistentDataPath .. '/go') then "
                 "return end\n");
    dir.Write("scripts/LuaMain.lua", "CS.UnityHelper.Log('reload: main up')\n" + main);
    ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    Child child(
        apptest::RunArgs(dir, dir / "packaged", {"--seconds", "30", "--reload-modules", (dir / "scripts").string()}),
        dir.path());
    ASSERT_TRUE(WaitFor(child, "reload: main up"));
    Save("scripts/Game/Counter.lua", Counter(2));
    ASSERT_TRUE(WaitFor(child, "virelune: Game/Counter.lua changed; its first require loads the new code"))
        << child.OutSoFar();
    dir.Write("data/go", "");
    EXPECT_TRUE(WaitFor(child, "reload: version 2 at count 1")) << child.OutSoFar();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)).status, 0);
}

}  // namespace
