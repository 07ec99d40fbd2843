// `virelune run --device FILE` with the simulated Android device: a profile
// that cannot be used stops the run before it starts; a good one is the
// device the scripts talk to, and what a person would see shows in the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "command.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* kLuaMain = R"(
local H = CS.UnityHelper
local N = CS.NativeHelper
H.Log("test: bundle " .. tostring(N.GetBundleId()) .. " country " .. N.GetSystemCountry())
N.ShowAlert("Welcome", "Play now?", "Yes", function() H.Log("test: pressed yes") end,
            "Later", function() H.Log("test: pressed later") end)
N.InitNotification()
N.SendLocalNotification(1, "Energy", "Full again", 0)
local frames = 0
MainValue = {}
function MainValue:Update(dt)
    frames = frames + 1
    if frames == 60 then H.QuitGame() end
end
function MainValue:LateUpdate() end
)";

class AndroidDeviceRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("scripts/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})");
        dir.Write("scripts/LuaMain.lua", kLuaMain);
        Result packed = apptest::PackGame(dir, "scripts");
        ASSERT_EQ(packed.status, 0) << packed.err;
    }
    // The program with its jars and resources, copied to dir/NAME.
    std::filesystem::path CopyOfTheProgram(const std::string& name) {
        namespace fs = std::filesystem;
        const fs::path to = dir / name;
        fs::create_directories(to);
        fs::copy_file(apptest::Program(), to / "virelune");
        fs::copy(apptest::Program().parent_path() / "java", to / "java", fs::copy_options::recursive);
        fs::copy(apptest::Program().parent_path() / "resources", to / "resources", fs::copy_options::recursive);
        return to / "virelune";
    }
    Result Run(const std::string& device) {
        return Virelune(
            apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.05", "--frames", "200", "--device", device}));
    }
    TempDir dir;
};

TEST_F(AndroidDeviceRun, AProfileThatCannotBeUsedStopsTheRunNamingTheFileAndTheKey) {
    struct Case {
        const char* json;  // null: no such file
        const char* message;
    } cases[] = {
        {nullptr, "File does not exist"},  // refused by the command line, which names the file
        {"{\"sdk_int\": ", "not valid JSON"},
        {R"({"sdk_intt": 30})", "sdk_intt: unknown key"},
        {R"({"package": {"version_code": "12"}})", "package.version_code: expected an integer"},
        {R"({"package": {"colour": "red"}})", "package.colour: unknown key"},
        {R"({"package": {"meta_data": {"a": 1}}})", "package.meta_data.a: expected a text"},
        {R"({"package": {"signature": "xyz"}})", "package.signature"},
        {R"({"dialogs": {"answer": "maybe"}})", "dialogs.answer: expected one of positive, negative, none"},
        {R"({"screen": {"width": -1}})", "screen.width"},
        {R"({"throws": {"nodot": "java.lang.Error"}})", "throws.nodot"},
        // A fault no method answers would do nothing: the key and the nearest name.
        {R"({"throws": {"android.app.AlertDialog$Buildr.show": "java.lang.Error"}})",
         "throws.android.app.AlertDialog$Buildr.show: the device has no class android.app.AlertDialog$Buildr; the "
         "nearest is \"android.app.AlertDialog$Builder\""},
        {R"({"throws": {"java.util.Locale.getCountyr": "java.lang.Error"}})",
         "java.util.Locale has no method getCountyr; the nearest is \"getCountry\""},
        {R"({"throws": {"sdk.AdMediation.ShowRewardedVide": "java.lang.Error"}})",
         "throws.sdk.AdMediation.ShowRewardedVide: no SDK stand-in takes this fault; the nearest is "
         "\"sdk.AdMediation.ShowRewardedVideo\""},
        {R"({"ios": {"game_center": {"result": "1"}}})", "ios.game_center.result: expected an integer"},
        // Numbers no double holds, or no Java int: refused before the device reads them.
        {R"({"sdk_int": 1e400})", "not valid JSON"},
        {R"({"sdk_int": 9223372036854775808})", "sdk_int: expected an integer from -2147483648 to 2147483647"},
        {R"({"sdk_int": 2147483648})", "sdk_int: expected an integer from"},
        {R"({"package": {"version_code": 9223372036854775807}})", "package.version_code: expected an integer from"},
        {R"({"screen": {"width": 16385, "height": 100}})", "screen.width: expected an integer from 0 to 16384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string file = (dir / "device.json").string();
        std::filesystem::remove(file);
        if (c.json) dir.Write("device.json", c.json);
        Result r = Run(file);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.json ? file + ": " : file));
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

// Runs that schedule and cancel notifications every frame are killed at
// random moments: each time, the store the next run reads is whole, its
// "next" line and one notification per line.
TEST_F(AndroidDeviceRun, KilledWhileSchedulingTheStoreStaysWhole) {
    dir.Write("scripts/LuaMain.lua", R"(
local A = CS.AndroidHelper
A.InitNotification()
local frames = 0
MainValue = {}
function MainValue:Update()
    frames = frames + 1
    A.SendLocalNotification(3600 + frames, "title " .. frames, "line one\nline two\r" .. frames, frames % 7 + 1)
    if frames % 3 == 0 then A.CancelLocalNotification() end
end
function MainValue:LateUpdate() end
)");
    ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    const auto store = dir / "data/device/notifications.txt";
    std::mt19937 rng(28);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        TempDir out;
        apptest::Child child(apptest::RunArgs(dir, dir / "packaged", {"--unthrottled", "--frames", "100000"}),
                             out.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (child.OutSoFar().find("notification scheduled") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 300));
        child.Signal(SIGKILL);
        child.Wait(std::chrono::seconds(30));
        const std::string text = apptest::ReadAll(store);
        ASSERT_FALSE(text.empty());
        std::size_t start = 0;
        int lines = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
            const std::string line = text.substr(start, end - start);
            const auto tabs = std::count(line.begin(), line.end(), '\t');
            EXPECT_TRUE(lines == 0 ? line.rfind("next\t", 0) == 0 : tabs == 4) << line;
        }
        EXPECT_EQ(start, text.size()) << "the store ends inside a line";
    }
}

TEST_F(AndroidDeviceRun, TheScriptsTalkToTheDeviceOfTheProfile) {
    const auto file = dir.Write("device.json", R"({"package": {"name": "com.example.run"}, "sdk_int": 30,
        "locale": {"language": "fr", "country": "FR"}, "dialogs": {"answer": "negative", "after_seconds": 0.5}})");
    Result r = Run(file.string());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[info] test: bundle com.example.run country FR"));
    EXPECT_THAT(
        r.out,
        HasSubstr("[info] device: dialog shown: title \"Welcome\", message \"Play now?\", buttons \"Yes\", \"Later\""));
    EXPECT_THAT(r.out, HasSubstr("[info] device: dialog button pressed: \"Later\""));
    EXPECT_THAT(r.out, HasSubstr("[info] test: pressed later"));
    EXPECT_THAT(r.out, HasSubstr("[info] device: notification scheduled: id 1, due at"));
    EXPECT_THAT(r.out, HasSubstr("[info] device: notification shown: id 1, title \"Energy\", text \"Full again\""));
    EXPECT_LT(r.out.find("device: dialog button pressed"), r.out.find("test: pressed later"));
}

// Faults for the JDK's classes the platform calls and for the SDK stand-ins
// reach the failure paths the layer describes for them, from a script.
TEST_F(AndroidDeviceRun, ProfileFaultsReachTheDescribedFailurePaths) {
    dir.Write("scripts/LuaMain.lua", R"(
local H = CS.UnityHelper
H.Log("test: country [" .. CS.NativeHelper.GetSystemCountry() .. "] obb " .. tostring(CS.AndroidHelper.GetObbDir()))
CS.Firebase.Analytics.FirebaseStart.Start()
local ads = CS.IronSourceManager.Instance
ads:Initialized()
ads:ShowRewardedVideo(function() H.Log("test: rewarded") end, "shop")
local frames = 0
MainValue = {}
function MainValue:Update(dt)
    frames = frames + 1
    if frames == 60 then H.QuitGame() end
end
function MainValue:LateUpdate() end
)");
    ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    const auto file = dir.Write("device.json", R"({"throws": {
        "java.util.Locale.getCountry": "java.lang.SecurityException",
        "java.io.File.getPath": "java.lang.SecurityException",
        "sdk.AdMediation.ShowRewardedVideo": "java.lang.IllegalStateException",
        "sdk.FirebaseAnalytics.SetAnalyticsCollectionEnabled": "java.lang.IllegalStateException"}})");
    Result r = Run(file.string());
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[info] test: country [] obb nil"));
    EXPECT_THAT(r.out, HasSubstr("[info] Exception:java.lang.SecurityException: simulated by the device profile "
                                 "(java.util.Locale.getCountry)"));
    EXPECT_THAT(r.out, HasSubstr("[error] 展示视频广告出现异常：java.lang.IllegalStateException: simulated by the "
                                 "device profile (sdk.AdMediation.ShowRewardedVideo)"));
    EXPECT_THAT(r.out, HasSubstr("[error] test Error: java.lang.IllegalStateException: simulated by the device "
                                 "profile (sdk.FirebaseAnalytics.SetAnalyticsCollectionEnabled)"));
    EXPECT_THAT(r.out, Not(HasSubstr("test: rewarded")));
}

// The VM of a run maps the device's classes from the archive the build made
// (one copy for every client on the machine), also when the program and its
// files have been moved to another folder, and options the operator gives in
// VIRELUNE_JAVA_OPTIONS reach it: here a class-loading log to a file. An
// archive the VM refuses is said in one line, and the run goes on without.
TEST_F(AndroidDeviceRun, TheDeviceClassesComeFromTheBuildsArchiveWhereverItIs) {
    namespace fs = std::filesystem;
    const fs::path moved = CopyOfTheProgram("moved");
    const auto loads = dir / "classes.txt";
    auto run = [&](std::vector<std::string> env) {
        apptest::Child child({"run", "--packaged", (dir / "packaged").string(), "--data", (dir / "data").string(),
                              "--cache", (dir / "cache").string(), "--delta", "0.05", "--frames", "200"},
                             dir.path(), env, "/dev/null", moved);
        return child.Wait();
    };
    Result r = run({"VIRELUNE_JAVA_OPTIONS=-Xlog:class+load=info:file=" + loads.string()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[info] device: dialog shown: title \"Welcome\""));
    EXPECT_THAT(r.out, Not(HasSubstr("class-data archive")));
    const std::string log = apptest::ReadAll(loads);
    for (const char* cls : {" org.virelune.device.Device ", " org.virelune.interop.NativeProxy "}) {
        const auto line = log.find(cls);
        ASSERT_NE(line, std::string::npos) << "the class-loading log has no line for" << cls;
        EXPECT_THAT(log.substr(line, log.find('\n', line) - line), HasSubstr("source: shared objects file"));
    }

    const fs::path archive = moved.parent_path() / "java" / "virelune-classes.jsa";
    fs::remove(archive);
    std::ofstream(archive) << "made by another JDK";
    r = run({});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[info] device: dialog shown: title \"Welcome\""));
    const auto said = r.out.find("[warning] interop: the Java VM refused the class-data archive " + archive.string());
    EXPECT_NE(said, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("class-data archive", r.out.find('\n', said)), std::string::npos) << "said more than once";
    EXPECT_THAT(r.err, Not(HasSubstr("shared archive"))) << "the VM's own report reached the output";
}

// An installation that lacks the interop's own Java half: the first call
// that needs it fails at once with a line naming the class, and the run
// ends with its status (it used to wait for itself for ever). Here that call
// is in the main script's first lines, so the main stage fails to start.
TEST_F(AndroidDeviceRun, AMissingClassIsNamedAndTheRunEnds) {
    const std::filesystem::path program = CopyOfTheProgram("broken");
    std::filesystem::remove(program.parent_path() / "java" / "virelune-interop.jar");
    apptest::Child child({"run", "--packaged", (dir / "packaged").string(), "--data", (dir / "data").string(),
                          "--cache", (dir / "cache").string(), "--delta", "0.05", "--frames", "200"},
                         dir.path(), {}, "/dev/null", program);
    Result r = child.Wait(std::chrono::seconds(60));
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[error] Script error in the start of the main stage (require 'LuaMain')"));
    EXPECT_THAT(r.out,
                HasSubstr(":5: java.lang.NoClassDefFoundError: org/virelune/interop/NativeProxy [stack traceback: "
                          "[C]: in field 'ShowAlert'"));
    EXPECT_THAT(r.out, HasSubstr("; exit status 3\n"));
}

// A game whose update stage starts the device early sees the same device,
// and the same report when the VM cannot start: what the VM printed and the
// exception, at the first call, as a run that starts it there.
TEST_F(AndroidDeviceRun, AnEarlyStartChangesNothingTheRunShows) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* expect;
    } cases[] = {
        {"a VM that starts", {}, "[info] device: dialog button pressed: \"Collect\""},
        {"a VM that cannot start",
         {"VIRELUNE_JAVA_OPTIONS=-XX:+NoSuchOption"},
         "Exception:interop: the Java VM did not start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result runs[2];
        for (int prepared = 0; prepared < 2; ++prepared) {
            std::filesystem::remove_all(dir / "data");
            std::filesystem::remove_all(dir / "cache");
            dir.Write("scripts/Hotfix/LuaHotfixMain.lua",
                      prepared ? "CS.NativeHelper.PrepareDevice()\nhotfix:Complete({})" : "hotfix:Complete({})");
            dir.Write("scripts/LuaMain.lua", R"(
local H = CS.UnityHelper
local N = CS.NativeHelper
H.Log("test: bundle " .. tostring(N.GetBundleId()))
N.ShowAlert("Welcome", "Play now?", "Collect", function() H.Log("test: collected") end)
local frames = 0
MainValue = {}
function MainValue:Update(dt)
    frames = frames + 1
    if frames == 40 then H.QuitGame() end
end
function MainValue:LateUpdate() end
)");
            ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
            runs[prepared] =
                Virelune(apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.05", "--frames", "200"}), c.env);
        }
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_THAT(runs[0].out + runs[0].err, HasSubstr(c.expect));
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
    }
}

}  // namespace
