// `--delta` runs with real I/O are reproducible: the sample (an update
// downloaded over HTTP, files read, messages exchanged with the game server)
// and a small game that logs the frame of every completion give the same log
// on every run against the same development server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command.h"
#include "support/dev_server.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every completion logs the frame it arrived in: a race would move a line.
const char* kHotfixMain = R"(
local H = CS.UnityHelper
local function frame() return CS.engine.Time.frameCount end
local base = CS.RunSettings.Get("update_url")
local done = 0
local function finish()
    done = done + 1
    if done == 2 then hotfix:Complete({}) end
end
hotfix:DownloadFileAsync(base .. "/version.txt", function(text)
    H.Log(string.format("io: version %q at frame %d", text, frame()))
    finish()
end)
hotfix:DownloadAndSaveAsync(base .. "/assets/ui/login.unity3d", hotfix.persistentDataPath .. "/got.bin",
    function(err) H.Log(string.format("io: download %s at frame %d", tostring(err == nil), frame())) finish() end,
    function(url, percent) H.Log(string.format("io: progress %d at frame %d", percent, frame())) end)
)";

// Each reply sets off the next message, so the exchange is a chain: "hello" first, then 100, 200,
// 300 and 400 bytes, and the fifth reply ends it with a disconnect. Meanwhile the file that the
// hotfix stage saved is loaded, so socket and file completions are in flight together. The quit at
// update 60 comes after about 0.96 seconds at a delta of 0.016.
const char* kLuaMain = R"(
local H = CS.UnityHelper
local function frame() return CS.engine.Time.frameCount end
local socket = CS.network.ProtobufSocket(function() H.Log("io: dropped at frame " .. frame()) end)
local replies = 0
socket.OnReceivedMessage = function(bytes, waited)
    replies = replies + 1
    H.Log(string.format("io: reply %d (%d bytes) at frame %d", replies, #bytes, frame()))
    if replies < 5 then socket:sendMsg(string.rep("x", replies * 100)) else socket:Disconnect() end
end
socket:ConnectToServer("127.0.0.1", tonumber(CS.RunSettings.Get("game_port")), function(ok)
    H.Log(string.format("io: connected %s at frame %d", tostring(ok), frame()))
    socket:sendMsg("hello")
end)
H.LoadBinaryFileAsync(CS.engine.Application.persistentDataPath .. "/got.bin", function(bytes)
    H.Log(string.format("io: loaded %d bytes at frame %d", #bytes, frame()))
end)
MainValue = { updates = 0 }
-- Quits well after the disconnect: a closed connection's last log line comes
-- from a network thread, in the frame after the close or the one after that.
function MainValue:Update(dt)
    self.updates = self.updates + 1
    if self.updates == 60 then H.QuitGame() end
end
function MainValue:OnDisable() end
function MainValue:LateUpdate() end
function MainValue:OnApplicationQuit() H.Log("io: quit at frame " .. frame()) end
function MainValue:UnInit() end
)";

class ReproducibleRunTest : public ::testing::Test {
protected:
    // Runs three times from fresh data against one server; returns the logs.
    std::vector<std::string> ThreeRuns(const std::vector<std::string>& args) {
        std::vector<std::string> logs;
        for (int i = 0; i < 3; ++i) {
            std::filesystem::remove_all(dir / "data");
            std::filesystem::remove_all(dir / "cache");
            std::vector<std::string> all = {"run",
                                            "--data",
                                            (dir / "data").string(),
                                            "--cache",
                                            (dir / "cache").string(),
                                            "--delta",
                                            "0.016",
                                            "--seconds",
                                            "60",
                                            "--set",
                                            "update_url=http://127.0.0.1:" + std::to_string(server.http()),
                                            "--set",
                                            "game_host=127.0.0.1",
                                            "--set",
                                            "game_port=" + std::to_string(server.tcp())};
            all.insert(all.end(), args.begin(), args.end());
            Result r = Virelune(all);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            logs.push_back(r.out);
            analytics.push_back(apptest::ReadAll(dir / "data/analytics.jsonl"));
        }
        return logs;
    }

    std::vector<std::string> analytics;  // each run's analytics.jsonl
    TempDir dir;
    // The update as the build lays it out: its file list closes with the line
    // that proves it whole, which the source list lacks.
    support::DevServer server{(std::filesystem::path(VIRELUNE_BINARY_DIR) / "sample/update").string()};
};

// The log of the run itself, and its closing line: the vendor SDK stand-ins'
// threads may still report while the program shuts down (documented as not
// reproducible).
std::string RunPart(const std::string& log) {
    // Cuts from the uninit line up to the last closing line: "a, uninit, b, the run ended" becomes
    // "a, the run ended". If either mark is missing the log comes back whole, so nothing is hidden
    // from the comparison.
    const auto end = log.find("[info] Main: uninit\n");
    const auto closing = log.rfind("[info] virelune: the run ended");
    if (end == std::string::npos || closing == std::string::npos) return log;
    return log.substr(0, end) + log.substr(closing);
}

TEST_F(ReproducibleRunTest, TheSampleLogsTheSameOnEveryRun) {
    if (!server.running()) GTEST_SKIP() << "virelune-devserver is not built";
    auto logs = ThreeRuns({});
    for (auto& log : logs) log = RunPart(log);
    EXPECT_THAT(logs[0], HasSubstr("Hotfix: installed content 11 2"));
    EXPECT_THAT(logs[0], HasSubstr("Net: reply 6:"));
    EXPECT_THAT(logs[0], Not(HasSubstr("still in flight")));
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(logs[2], logs[0]);
    // The analytics file too, byte for byte: the dependency check counts
    // game time, every event is stamped with it, and the properties' keys
    // have one order.
    EXPECT_THAT(analytics[0], HasSubstr(R"("name":"game_start")"));
    EXPECT_THAT(analytics[0], HasSubstr(R"("name":"ad")"));
    EXPECT_THAT(analytics[0], HasSubstr(R"("params":{"build":"sample","session_event":2,"amount":10,"item":"gems"})"));
    EXPECT_EQ(analytics[1], analytics[0]);
    EXPECT_EQ(analytics[2], analytics[0]);
}

// Compares the logs whole, without RunPart, so a completion that moves by a single frame fails the
// test.
TEST_F(ReproducibleRunTest, EveryCompletionLandsInTheSameFrame) {
    if (!server.running()) GTEST_SKIP() << "virelune-devserver is not built";
    dir.Write("game/Hotfix/LuaHotfixMain.lua", kHotfixMain);
    dir.Write("game/LuaMain.lua", kLuaMain);
    Result packed = apptest::PackGame(dir, "game");
    ASSERT_EQ(packed.status, 0) << packed.err;
    // ThreeRuns clears only the data and cache folders, so the packaged game stays for all three
    // runs.
    auto logs = ThreeRuns({"--packaged", (dir / "packaged").string()});
    EXPECT_THAT(logs[0], HasSubstr("io: download true at frame"));
    // The fifth reply answers the fourth follow-up message, 4 * 100 bytes long.
    EXPECT_THAT(logs[0], HasSubstr("io: reply 5 (400 bytes) at frame"));
    // The size of the sample's login.unity3d as downloaded; replacing that file means changing
    // this number.
    EXPECT_THAT(logs[0], HasSubstr("io: loaded 364 bytes at frame"));
    EXPECT_THAT(logs[0], Not(HasSubstr("still in flight")));
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(logs[2], logs[0]);
}

}  // namespace
