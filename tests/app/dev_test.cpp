// `virelune dev` on a game of its own: packed, laid out with a version file,
// run against the development server whose addresses reach the scripts, and
// with --watch packed and run again when a script changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "command.h"

using apptest::Child;
using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Complete is called only inside the download callback, so the motd line is in the log before the
// hotfix stage reports that it is done. The address comes from RunSettings, which means `dev: motd
// hello` also shows that update_url reached the scripts.
const char* kHotfix = R"(
hotfix:DownloadFileAsync(CS.RunSettings.Get("update_url") .. "/motd.txt", function(text)
    CS.UnityHelper.Log("dev: motd " .. text)
    hotfix:Complete({})
end)
)";

// Builds a LuaMain.lua that sends the word, logs what the server sends back, then disconnects and
// quits on that first reply. The word is spliced between the quotes of a Lua string, so it must
// hold no quote, backslash or line break.
std::string Main(const std::string& word) {
    return R"(
local H = CS.UnityHelper
local socket = CS.network.ProtobufSocket(function() end)
socket.OnReceivedMessage = function(bytes) H.Log("dev: echo " .. bytes) socket:Disconnect() H.QuitGame() end
socket:ConnectToServer(CS.RunSettings.Get("game_host"), tonumber(CS.RunSettings.Get("game_port")), function(ok)
    socket:sendMsg(")" +
           word + R"(")
end)
MainValue = {}
function MainValue:Update() end
function MainValue:LateUpdate() end
function MainValue:OnDisable() end
function MainValue:OnApplicationQuit() end
function MainValue:UnInit() end
)";
}

class DevTest : public ::testing::Test {
protected:
    // Writes the whole game before each test, so a test that replaces LuaMain.lua changes nothing
    // for the others.
    void SetUp() override {
        dir.Write("game/Hotfix/LuaHotfixMain.lua", kHotfix);
        dir.Write("game/LuaMain.lua", Main("first"));
        dir.Write("update/motd.txt", "hello");
    }
    std::vector<std::string> Args(std::initializer_list<std::string> extra) const {
        std::vector<std::string> args = {"dev",       (dir / "game").string(),
                                         "--update",  (dir / "update").string(),
                                         "--work",    (dir / "work").string(),
                                         "--delta",   "0.016",
                                         "--seconds", "30"};
        args.insert(args.end(), extra);
        return args;
    }
    TempDir dir;
};

TEST_F(DevTest, PacksLaysOutAndRunsAgainstTheDevelopmentServer) {
    Result r = Virelune(Args({}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("dev: motd hello"));
    EXPECT_THAT(r.out, HasSubstr("dev: echo first"));
    EXPECT_THAT(r.out, HasSubstr("the scripts quit; exit status 0"));
    // The server's address line is looked for on standard error, the scripts' own log on standard
    // output.
    EXPECT_THAT(r.err, HasSubstr("virelune dev: virelune-devserver http="));
    EXPECT_TRUE(std::filesystem::exists(dir / "work/packaged/version.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "work/packaged/luacode.unity3d"));
}

// The syntax error must stop the command before the run: status 3, and no closing line of a run in
// the output.
TEST_F(DevTest, ScriptsThatDoNotPackRunNothing) {
    dir.Write("game/LuaMain.lua", "local x = = 1");
    Result r = Virelune(Args({}));
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.err, HasSubstr("does not pack; nothing runs"));
    EXPECT_THAT(r.out, Not(HasSubstr("the run ended")));
}

TEST_F(DevTest, WatchPacksAndRunsAgainWhenAScriptChanges) {
    Child child(Args({"--watch"}), dir.path());
    // Polls up to 1000 times, 20 ms apart, so it gives up after about 20 seconds. It searches all
    // output since the start, so a text the first run already printed would match at once; that is
    // why the changed script sends a different word.
    auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (child.OutSoFar().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(waitFor("dev: echo first"));
    // The first run has to be over before the script changes, or the edit could land in the middle
    // of it.
    ASSERT_TRUE(waitFor("exit status 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a new modification time
    dir.Write("game/LuaMain.lua", Main("second"));
    // A failed EXPECT lets the test go on, so the child still gets its signal below.
    EXPECT_TRUE(waitFor("dev: echo second"));
    child.Signal(SIGTERM);
    child.Wait(std::chrono::seconds(10));
}

}  // namespace
