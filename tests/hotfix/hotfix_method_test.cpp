// The hotfix scripts' services, called the way the scripts call them: from
// Lua, on the "hotfix" object of a running stage.
#include "bindings/all_bindings.h"
#include "hotfix/hotfix_method.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "boot/main_behaviour.h"
#include "hotfix/hot_fix_main.h"
#include "hotfix/lua_hotfix.h"
#include "hotfix/script_stage_fixture.h"
#include "support/http_server.h"
#include "unity_helper/unity_helper.h"

namespace {

namespace fs = std::filesystem;
using stage_test::Modules;

// The stage runs a module whose hotfixManager does nothing in Update, so whatever a test observes
// comes from its own Lua calls. Results are handed from Lua to C++ through script globals, which
// stay set until a test clears them.
class HotfixMethodTest : public stage_test::ScriptStageTest {
protected:
    void SetUp() override {
        // These flags are static and outlive a test, so they are put back before the stage exists;
        // otherwise one test's boot state could leak into the next.
        Main::runHotfix = false;
        Main::clearOldHotfix = false;
        WritePackaged(Modules({{"Hotfix/LuaHotfixMain", "hotfixManager = { Update = function() end }"}}));
        stage = engine::GameObject::Create("Hotfix")->AddComponent<HotFixMain>();
        // The lua member is still empty for the first frames, hence the check before hotfixManager
        // is read. A failed wait ends the test here, because every helper below dereferences
        // stage->lua.
        ASSERT_TRUE(engine.StepUntil([&] { return stage->lua && stage->lua->hotfixManager; }, 600));
    }

    // Valid only once SetUp has seen stage->lua filled in; there is no null check.
    script::LuaEnv& lua() { return *stage->lua->luaenv; }
    void Run(const std::string& code) { lua().DoString(code); }
    // The code has to contain a return statement, since the value it returns is what gets
    // converted to T.
    template <typename T>
    T Eval(const std::string& code) {
        return lua().Eval<T>(code);
    }
    // Steps until the script global `name` is set.
    bool StepUntilSet(const std::string& name) {
        // Bounded by real time (the helper's 20 s), not frames: a download ends when
        // its file is flushed to disk, which takes as long as the disk takes.
        return engine.StepUntil([&] { return Eval<bool>("return " + name + " ~= nil"); }, 100000000);
    }
    // Wraps without escaping, so s must hold no apostrophe, backslash or line break, or the Lua
    // literal around it would end early or change its value.
    static std::string Quote(const std::string& s) { return "'" + s + "'"; }

    engine::Handle<HotFixMain> stage;
    // The base class starts its server on the first Server() call, and this initializer makes that
    // call, so every test of this fixture has a server running, used or not. The base owns it and
    // outlives this reference.
    support::HttpServer& server = Server();
};

TEST_F(HotfixMethodTest, DirectoriesAndNames) {
    EXPECT_EQ(Eval<std::string>("return hotfix.streamingAssetsPath"), engine.packagedDir());
    EXPECT_EQ(Eval<std::string>("return hotfix.persistentDataPath"), engine.dataDir());
    EXPECT_EQ(Eval<std::string>("return hotfix.temporaryCachePath"), engine.cacheDir());
    EXPECT_EQ(Eval<std::string>("return hotfix.platform"), "android");
    EXPECT_EQ(Eval<std::string>("return hotfix.language"), "en");
    EXPECT_TRUE(Eval<bool>("return CS.HotfixMethod.Enable()"));
    // Only the code archive was packaged, so there is no such prefab; the script gets nil rather
    // than an error.
    EXPECT_TRUE(Eval<bool>("return hotfix:LoadUiPrefab('ui/login') == nil"));
}

TEST_F(HotfixMethodTest, LoadFileAsyncTakesAPathOrAFileLocationAlike) {
    std::string path = engine.dir().WriteFile("data/notes/a.txt", "alpha\nbeta");
    Run("hotfix:LoadFileAsync(" + Quote(path) + ", function(t) plain = t end)");
    Run("hotfix:LoadFileAsync(" + Quote("file://" + path) + ", function(t) located = t end)");
    Run("hotfix:LoadFileAsync(" + Quote(engine.dataDir() + "/missing.txt") + ", function(t) missing = t end)");
    EXPECT_FALSE(Eval<bool>("return plain ~= nil"));  // never inside the call
    // The three loads may finish in any order, because each sets its own global and the waits run
    // one after another. The missing file has to call back with an empty string: nil would leave
    // its global unset and the wait would run out.
    ASSERT_TRUE(StepUntilSet("plain") && StepUntilSet("located") && StepUntilSet("missing"));
    EXPECT_EQ(Eval<std::string>("return plain"), "alpha\nbeta");
    EXPECT_EQ(Eval<std::string>("return located"), "alpha\nbeta");
    EXPECT_EQ(Eval<std::string>("return missing"), "");
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "file://" + path + " : alpha\nbeta"));
}

TEST_F(HotfixMethodTest, DownloadFileAsyncHandsOverTheTextAlsoAfterAnError) {
    server.Serve("/version.txt", "11 2");
    // The error answer carries a body on purpose: the callback is expected to get that body as if
    // it were the file, while the 404 shows up in the error log.
    server.Serve("/gone", "no such file", 404);
    Run("hotfix:DownloadFileAsync(" + Quote(server.url("/version.txt")) + ", function(t) ok = t end)");
    Run("hotfix:DownloadFileAsync(" + Quote(server.url("/gone")) + ", function(t) gone = t end)");
    ASSERT_TRUE(StepUntilSet("ok") && StepUntilSet("gone"));
    EXPECT_EQ(Eval<std::string>("return ok"), "11 2");
    EXPECT_EQ(Eval<std::string>("return gone"), "no such file");
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, server.url("/version.txt") + " : 11 2"));
    EXPECT_TRUE(ErrorLogged("404"));
}

TEST_F(HotfixMethodTest, DownloadAndSaveAsyncMakesTheDirectoryAndReportsWholePercents) {
    std::string body(64 * 1024, 'z');
    server.ServeSlow("/big.bin", body, 4096, 5);
    std::string target = engine.dataDir() + "/hotfix/assets/new/dir/big.bin";
    // Success is reported as a nil error, which StepUntilSet cannot tell from an unset global, so
    // done marks the end and result keeps the error apart. The percents table must exist before
    // the first report appends to it.
    Run("percents = {}; hotfix:DownloadAndSaveAsync(" + Quote(server.url("/big.bin")) + ", " + Quote(target) +
        R"(, function(err) done = true; result = err end,
            function(url, p) percents[#percents + 1] = p; lastUrl = url end))");
    // No frame has been stepped since the call, so the slot must have been filled inside the call
    // itself.
    EXPECT_TRUE(stage->DownloadAndSaveAsync != nullptr);  // the reporter sits in the stage's slot
    ASSERT_TRUE(StepUntilSet("done"));
    EXPECT_TRUE(Eval<bool>("return result == nil"));
    EXPECT_EQ(support::ReadFile(target), body);
    EXPECT_EQ(stage->DownloadAndSaveAsync, nullptr);
    EXPECT_EQ(Eval<std::string>("return lastUrl"), server.url("/big.bin"));
    // Whole numbers, never falling, within 0..100.
    EXPECT_TRUE(Eval<bool>(R"(
        if #percents == 0 then return false end
        local last = 0
        for _, p in ipairs(percents) do
            if math.type(p) ~= 'integer' or p < last or p > 100 then return false end
            last = p
        end
        return true)"));
}

// Failures: the error text reaches the callback, nothing is created, and an
// existing file at the target stays as it was.
TEST_F(HotfixMethodTest, AFailedDownloadWritesNothingAndKeepsTheOldFile) {
    server.Serve("/missing", "not here", 404);
    server.Serve("/broken", "server trouble", 500);
    server.ServeCut("/cut", 100000, 5000);
    struct Case {
        const char* path;
        const char* expect;  // part of the error text
    } cases[] = {{"/missing", "404"}, {"/broken", "500"}, {"/cut", ""}};
    // Writing this file also creates the hotfix directory, which the directory scan at the end of
    // the test needs.
    std::string existing = engine.dir().WriteFile("data/hotfix/kept.txt", "old content");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string fresh = engine.dataDir() + "/hotfix/never/made.txt";
        for (const std::string& target : {existing, fresh}) {
            // Clearing done first keeps the wait from passing on the previous round's result. A
            // wrongly successful download turns its nil into false, which still ends the wait and
            // then fails the comparison with "false" instead of timing out.
            Run("done = nil; hotfix:DownloadAndSaveAsync(" + Quote(server.url(c.path)) + ", " + Quote(target) +
                ", function(err) done = err or false end)");
            ASSERT_TRUE(StepUntilSet("done"));
            std::string error = Eval<std::string>("return tostring(done)");
            EXPECT_NE(error, "false");
            // For /cut the expected part is empty, and find("") returns 0 on any text, so that
            // case only demands that some error arrived.
            EXPECT_NE(error.find(c.expect), std::string::npos) << error;
        }
        EXPECT_EQ(support::ReadFile(existing), "old content");
        EXPECT_FALSE(fs::exists(engine.dataDir() + "/hotfix/never"));
    }
    // Connection refused: a port nobody listens on.
    Run("done = nil; hotfix:DownloadAndSaveAsync('http://127.0.0.1:1/x', " + Quote(existing) +
        ", function(err) done = err or false end)");
    ASSERT_TRUE(StepUntilSet("done"));
    EXPECT_NE(Eval<std::string>("return tostring(done)"), "false");
    EXPECT_EQ(support::ReadFile(existing), "old content");
    for (const auto& entry : fs::directory_iterator(engine.dataDir() + "/hotfix"))
        EXPECT_EQ(entry.path().filename(), "kept.txt");  // no temporary file left behind
}

TEST_F(HotfixMethodTest, ADownloadWithoutProgressLeavesTheSlotAloneUntilItEnds) {
    server.Serve("/small", "small body");
    int sentinelCalls = 0;
    // Stands in for another download's reporter, put into the slot from C++. A download given no
    // progress function must not replace it on starting, yet clears the slot on ending, whoever
    // filled it.
    stage->DownloadAndSaveAsync = [&] { ++sentinelCalls; };
    Run("hotfix:DownloadAndSaveAsync(" + Quote(server.url("/small")) + ", " + Quote(engine.dataDir() + "/small.txt") +
        ", function(err) done = true end)");
    ASSERT_TRUE(stage->DownloadAndSaveAsync != nullptr);
    ASSERT_TRUE(StepUntilSet("done"));
    EXPECT_GT(sentinelCalls, 0);                      // the other reporter kept running meanwhile
    EXPECT_EQ(stage->DownloadAndSaveAsync, nullptr);  // and was silenced at the end
}

// One slot for the stage: the download started last is the one reported,
// and the first to finish silences the other for the rest of its run.
TEST_F(HotfixMethodTest, TwoDownloadsShareTheSingleProgressSlot) {
    server.ServeSlow("/long", std::string(64 * 1024, 'l'), 2048, 10);
    server.Serve("/short", "short body");
    auto start = [&](const std::string& path, const std::string& counter, const std::string& done) {
        Run("hotfix:DownloadAndSaveAsync(" + Quote(server.url(path)) + ", " + Quote(engine.dataDir() + path) +
            ", function(err) " + done + " = true end, function() " + counter + " = " + counter + " + 1 end)");
    };
    // The reporters add 1 to these globals, and arithmetic on nil raises an error in Lua, so both
    // start at 0 before any download does.
    Run("longReports, shortReports = 0, 0");
    start("/long", "longReports", "longDone");
    engine.StepFrames(3);
    int longBefore = Eval<int>("return longReports");
    EXPECT_EQ(longBefore, 3);  // once per frame

    // Starting this download replaces the long one's reporter before another frame runs, so
    // longReports stays at the 3 counted above.
    start("/short", "shortReports", "shortDone");
    ASSERT_TRUE(StepUntilSet("shortDone"));
    // Had the long download finished first, it would have cleared the slot itself and the later
    // count would prove nothing. Comparing with true turns an unset longDone into a plain false.
    ASSERT_FALSE(Eval<bool>("return longDone == true")) << "the long download must outlast the short one";
    EXPECT_GE(Eval<int>("return shortReports"), 1);
    ASSERT_TRUE(StepUntilSet("longDone"));
    // Still 3: the long download does not get its reporter back when the short one clears the
    // slot, though it goes on to write its whole file.
    EXPECT_EQ(Eval<int>("return longReports"), longBefore);
    EXPECT_EQ(stage->DownloadAndSaveAsync, nullptr);
    EXPECT_EQ(support::ReadFile(engine.dataDir() + "/long"), std::string(64 * 1024, 'l'));
}

TEST_F(HotfixMethodTest, TheAsynchronousOperationsNeedTheirCallback) {
    for (const char* call : {"hotfix:LoadFileAsync('x')", "hotfix:DownloadFileAsync('http://127.0.0.1:1/')",
                             "hotfix:DownloadAndSaveAsync('http://127.0.0.1:1/', 'y')"}) {
        SCOPED_TRACE(call);
        // The error must be raised inside the call, where pcall catches it, as no frame is stepped
        // here. A call that wrongly succeeds yields 'no error', which fails the search below.
        std::string message = Eval<std::string>(std::string("local ok, e = pcall(function() ") + call +
                                                " end); return ok and 'no error' or tostring(e)");
        EXPECT_NE(message.find("act is required"), std::string::npos) << message;
    }
}

TEST_F(HotfixMethodTest, FileOperationsDelegateToTheUtilities) {
    std::string target = engine.dataDir() + "/hotfix/version.txt";
    fs::create_directories(engine.dataDir() + "/hotfix");
    Run("hotfix:WriteTextToFile(" + Quote(target) + ", '11 2')");
    EXPECT_EQ(support::ReadFile(target), "11 2");
    // MD5 of "11 2".
    EXPECT_EQ(Eval<std::string>("return hotfix:GetFileMD5(" + Quote(target) + ")"), UnityHelper::MD5String("11 2"));
    // A file that is not there gives nil, so a script can tell it from a real hash without
    // catching an error.
    EXPECT_TRUE(Eval<bool>("return hotfix:GetFileMD5(" + Quote(target + ".missing") + ") == nil"));

    engine.dir().WriteFile("data/from/a.txt", "a");
    Run("hotfix:MoveDir(" + Quote(engine.dataDir() + "/from") + ", " + Quote(engine.dataDir() + "/to") + ")");
    EXPECT_EQ(support::ReadFile(engine.dataDir() + "/to/a.txt"), "a");
}

TEST(HotfixProgressTest, PercentsAreTruncatedWholeNumbers) {
    bindings::InstallAll();
    const struct {
        float fraction;
        int percent;
    } cases[] = {{0.0f, 0},
                 {0.004f, 0},
                 {0.5f, 50},
                 {0.999f, 99},
                 {1.0f, 100},
                 {-0.2f, 0},
                 {1.5f, 100},
                 {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::max(), 100},
                 {std::numeric_limits<float>::infinity(), 100}};
    for (const auto& c : cases) EXPECT_EQ(HotfixMethod::ProgressPercent(c.fraction), c.percent) << c.fraction;
}

TEST(HotfixEnableTest, FalseInsideTheEditor) {
    bindings::InstallAll();
    // The option is set before the engine comes up; with the fixture's default engine the same
    // call returns true.
    support::TestEngine editor([](engine::EngineOptions& o) { o.isEditor = true; });
    EXPECT_FALSE(HotfixMethod::Enable());
}

}  // namespace
