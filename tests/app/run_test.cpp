// `virelune run`, run as a user runs it, on a small game of its own: hotfix
// scripts that complete at once and main scripts that log every call the host
// forwards. The game is packed with `virelune pack` first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <regex>

#include "command.h"
#include "support/code_keys.h"

using apptest::Child;
using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The script hands control back on its first run, so the hotfix stage needs no update loop of its
// own. The logged hotfixAppName tells the tests which stage ran the packaged script: the first
// stage prints "test: hotfix stage Hotfix".
const char* kHotfixMain = R"(
CS.UnityHelper.Log("test: hotfix stage " .. hotfixAppName)
hotfix:Complete({ from = "test" })
)";

const char* kLuaMain = R"(
local H = CS.UnityHelper
local frames = 0
local quitAfter = tonumber(CS.RunSettings.Get("quit_after_updates") or "")
local execute = CS.RunSettings.Get("execute_at_update_5")
H.Log("test: main greeting=" .. tostring(CS.RunSettings.Get("greeting")))
MainValue = {}
function MainValue:Update(dt)
    frames = frames + 1
    H.Log(string.format("test: update %d dt=%.4f", frames, dt))
    if execute and frames == 5 then os.execute(execute) end
    if quitAfter and frames == quitAfter then H.QuitGame() end
end
function MainValue:LateUpdate() end
function MainValue:Reset() H.Log("test: reset") end
function MainValue:OnDisable() H.Log("test: disable") end
function MainValue:OnKeyBack() H.Log("test: back") end
function MainValue:OnApplicationPause(p) H.Log("test: pause " .. tostring(p)) end
function MainValue:OnApplicationQuit() H.Log("test: quit") end
function MainValue:UnInit() H.Log("test: uninit") end
function MainValue:KeyDown(v) end
)";

// Lines of `out` that contain `part`, in order.
std::vector<std::string> Lines(const std::string& out, const std::string& part) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        // Text after the last newline counts as a line too. For "a\nb" the first pass ends at 1
        // and restarts at 2; the second finds no newline, takes end = 3 and leaves start at 4,
        // which stops the loop.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        if (line.find(part) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Position of the first line containing `part`, or npos.
std::size_t At(const std::string& out, const std::string& part) { return out.find(part); }

// Each test gets a fresh directory and packs the game again. Runs within one test share that
// directory, so a later run finds what an earlier one installed under data/ unless the test
// removes it.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("scripts/Hotfix/LuaHotfixMain.lua", kHotfixMain);
        dir.Write("scripts/LuaMain.lua", kLuaMain);
        Result packed = apptest::PackGame(dir, "scripts");
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a game that was not packed.
        ASSERT_EQ(packed.status, 0) << packed.err;
    }

    std::vector<std::string> Args(std::initializer_list<std::string> extra) const {
        return apptest::RunArgs(dir, dir / "packaged", extra);
    }

    TempDir dir;
};

TEST(RunCommandLine, HelpDocumentsEveryOption) {
    Result top = Virelune({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_THAT(top.out, HasSubstr("run"));
    EXPECT_THAT(top.out, HasSubstr("pack"));
    for (const char* part :
         {"virelune help COMMAND", "status 2", "--version", "--strict", "Exit status: 0", "3 a script stage failed"})
        EXPECT_THAT(top.out, HasSubstr(part));

    Result run = Virelune({"run", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--packaged",  "--data",        "--cache",   "--frames",         "--seconds",
                               "--delta",     "--unthrottled", "--editor",  "--language",       "--log-file",
                               "--log-level", "--event",       "--set",     "--code-key",       "--device",
                               "SIGTERM",     "--strict",      "--io-wait", "--hotfix-timeout", "--system-lua-modules",
                               "Exit status"})
        EXPECT_THAT(run.out, HasSubstr(option));

    Result pack = Virelune({"pack", "--help"});
    EXPECT_EQ(pack.status, 0);
    EXPECT_THAT(pack.out, HasSubstr("--list"));
}

TEST(RunCommandLine, BadCommandLinesExitTwoWithAMessage) {
    // The message is a fragment the error must contain, mostly the option or value at fault. The
    // long frame count has twenty digits and is larger than an unsigned 64-bit number can hold, so
    // it checks overflow rather than syntax; "0x10" checks that only decimal digits are taken.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "subcommand"},
        {{"bogus"}, "bogus"},
        {{"run", "--bogus"}, "--bogus"},
        {{"run", "--frames", "0"}, "--frames"},
        {{"run", "--frames", "ten"}, "--frames"},
        {{"run", "--frames", "99999999999999999999"}, "--frames"},
        {{"run", "--frames", "0x10"}, "--frames"},
        {{"run", "--seconds", "-1"}, "--seconds"},
        {{"run", "--seconds", "nan"}, "--seconds"},
        {{"run", "--delta", "0"}, "--delta"},
        {{"run", "--delta", "nan"}, "--delta"},
        {{"run", "--delta", "inf"}, "--delta"},
        {{"run", "--delta", "0.1", "--unthrottled"}, "excludes"},
        {{"run", "--event", "5"}, "FRAME:NAME"},
        {{"run", "--event", "0:quit"}, "FRAME:NAME"},
        {{"run", "--event", "3:jump"}, "3:jump"},
        {{"run", "--log-level", "debug"}, "--log-level"},
        {{"run", "--language", "Klingon"}, "unknown language 'Klingon'"},
        {{"run", "--packaged", "/nonexistent/virelune"}, "/nonexistent/virelune"},
        {{"run", "--set", "=value"}, "KEY=VALUE"},
        {{"run", "--code-key", "/nonexistent/key.pem"}, "cannot use the code key"},
        {{"run", "--log-file", "/nonexistent/dir/log.txt", "--frames", "1"}, "log file"},
    };
    for (const auto& c : cases) {
        // The first case has no arguments, and back() on an empty vector is undefined, hence the
        // separate label.
        SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args.back());
        Result r = Virelune(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err + r.out, HasSubstr(c.message));
        // One line, saying where help is, and no internal names.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Together with the joined search above, this pins the message to standard error: a script
        // that reads standard output never sees a usage error there.
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, Not(HasSubstr("CLI::")));
        // The log file case is the one exempt from the pointer to the help, since its options are
        // well formed and only the file cannot be opened. A new case of that kind has to be
        // exempted here as well.
        if (c.message != "log file") {
            EXPECT_THAT(r.err, HasSubstr("--help)"));
        }
    }
}

// The version is the build's project version.
TEST(RunCommandLine, VersionPrintsTheBuildVersion) {
    Result r = Virelune({"--version"});
    EXPECT_EQ(r.status, 0);
    // MatchesRegex has to match the whole output, so anything before the three dotted numbers, or
    // after the newline, fails.
    EXPECT_THAT(r.out, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\n"));
}

// A FIFO or a device named as a file the run reads at its start would block
// it in that read (with the stop signals already blocked): refused instead.
TEST_F(RunTest, OptionsNamingFilesRefuseWhatIsNoRegularFile) {
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* option : {"--input", "--device", "--code-key"}) {
        SCOPED_TRACE(option);
        Result r = Virelune(Args({option, fifo, "--frames", "2"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(fifo + " is not a regular file"));
        r = Virelune(Args({option, "/dev/null", "--frames", "2"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("/dev/null is not a regular file"));
    }
}

TEST_F(RunTest, FixedDeltaAndFrameBoundEndGracefully) {
    Result r = Virelune(Args({"--delta", "0.25", "--frames", "12"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[info] test: hotfix stage Hotfix"));
    const auto updates = Lines(r.out, "test: update ");
    ASSERT_FALSE(updates.empty()) << r.out;
    // The boot and the hotfix stage use up some of the 12 frames before the main script gets its
    // first update, so the count stays below the bound. The exact number is left open so that a
    // boot taking a frame more or less does not break the test.
    EXPECT_LT(updates.size(), 12u);
    for (const auto& line : updates) EXPECT_THAT(line, HasSubstr("dt=0.2500"));
    // The graceful end: quit forwarded, then every object destroyed.
    ASSERT_NE(At(r.out, "test: quit"), std::string::npos);
    EXPECT_LT(At(r.out, "test: quit"), At(r.out, "test: uninit"));
    // This line comes from the host and not from the script, whose own quit line starts with
    // "test: ". It has two blanks after the level, and the match depends on both.
    EXPECT_THAT(r.out, HasSubstr("[info]  OnApplicationQuit()"));
}

// --seconds counts game time: 2 s at 0.25 s a frame is the same run as 8 frames.
TEST_F(RunTest, SecondsBoundCountsGameTime) {
    Result bySeconds = Virelune(Args({"--delta", "0.25", "--seconds", "2"}));
    Result byFrames = Virelune(Args({"--delta", "0.25", "--frames", "8"}));
    ASSERT_EQ(bySeconds.status, 0) << bySeconds.err;
    ASSERT_EQ(byFrames.status, 0) << byFrames.err;
    // Two empty lists would compare equal, so this makes sure that the main script really ran
    // before the runs are compared. The comparison covers whole lines, that is, both the frame
    // numbers and the deltas.
    EXPECT_FALSE(Lines(bySeconds.out, "test: update ").empty());
    EXPECT_EQ(Lines(bySeconds.out, "test: update "), Lines(byFrames.out, "test: update "));
}

// The last of a value given twice wins: run.sh gives its own bound first.
TEST_F(RunTest, ValueGivenTwiceTakesTheLast) {
    // Each wrong choice would show in the update lines: keeping the first --seconds gives 120 /
    // 0.25 = 480 frames instead of 8, and keeping the first --delta prints dt=1.0000 and ends
    // after 2 frames.
    Result twice = Virelune(Args({"--delta", "1", "--seconds", "120", "--delta", "0.25", "--seconds", "2"}));
    Result once = Virelune(Args({"--delta", "0.25", "--seconds", "2"}));
    ASSERT_EQ(twice.status, 0) << twice.err;
    ASSERT_EQ(once.status, 0) << once.err;
    EXPECT_FALSE(Lines(once.out, "test: update ").empty());
    EXPECT_EQ(Lines(twice.out, "test: update "), Lines(once.out, "test: update "));
}

// Numbers are plain decimals: a leading zero does not make "012" octal.
TEST_F(RunTest, FrameCountIsDecimal) {
    // Read as octal, "012" would be 10 frames and the padded run would log two updates fewer than
    // the plain one.
    Result padded = Virelune(Args({"--delta", "0.25", "--frames", "012"}));
    Result plain = Virelune(Args({"--delta", "0.25", "--frames", "12"}));
    ASSERT_EQ(padded.status, 0) << padded.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(Lines(plain.out, "test: update ").empty());
    EXPECT_EQ(Lines(padded.out, "test: update "), Lines(plain.out, "test: update "));
}

TEST_F(RunTest, InjectedEventsReachTheScriptsInOrder) {
    // The events start at frame 40 so that the boot and the hotfix stage are over and the main
    // script is there to receive them. The bound of 100 only ends the run if the quit event does
    // not.
    Result r = Virelune(Args({"--delta", "0.02", "--frames", "100", "--event", "40:pause", "--event", "41:resume",
                              "--event", "42:back", "--event", "43:quit"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {"test: pause true", "test: pause false", "test: back", "test: quit",
                                               "test: uninit"};
    std::size_t last = 0;
    for (const auto& e : expected) {
        const std::size_t at = r.out.find(e, last);
        ASSERT_NE(at, std::string::npos) << e << " missing after position " << last << "\n" << r.out;
        // The next search starts at this match, so every expected line has to come after the one
        // before it. Starting at the match rather than behind it is enough, because no two
        // neighbouring entries can match at the same place.
        last = at;
    }
    EXPECT_THAT(r.out, HasSubstr("[info] KeyEscape"));
    // The quit at frame 43 ends the run long before the frame bound.
    EXPECT_LT(Lines(r.out, "test: update ").size(), 43u);
}

TEST_F(RunTest, ScriptsQuittingEndTheRun) {
    // No frame or time bound is given: the run ends because the script calls QuitGame in its third
    // update. Both --set values reach the script through CS.RunSettings.Get, and the count of
    // exactly 3 shows that no update follows the quit.
    Result r = Virelune(Args({"--delta", "0.01", "--set", "quit_after_updates=3", "--set", "greeting=hello"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("[info] test: main greeting=hello"));
    EXPECT_EQ(Lines(r.out, "test: update ").size(), 3u);
    EXPECT_THAT(r.out, HasSubstr("test: uninit"));
}

// Real time paces to the target frame rate; unthrottled and fixed-delta runs
// do not sleep.
TEST_F(RunTest, RealTimeRunsAtTheTargetFrameRate) {
    const auto start = std::chrono::steady_clock::now();
    Result r = Virelune(Args({"--frames", "30"}));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    // 29 waits of 1/60 s come to about 0.48 s, and the limit leaves some room below that. Only a
    // lower limit is checked, since starting the process adds to the measured time and a slow
    // machine must not fail the test.
    EXPECT_GE(seconds, 0.4);  // 30 frames at 60 per second take half a second at least (less the first)

    Result fast = Virelune(Args({"--unthrottled", "--frames", "30"}));
    ASSERT_EQ(fast.status, 0) << fast.err;
    const auto updates = Lines(fast.out, "test: update ");
    ASSERT_FALSE(updates.empty());
    for (const auto& line : updates) EXPECT_THAT(line, Not(HasSubstr("dt=0.0000 ")));
}

TEST_F(RunTest, StopSignalsEndGracefullyWithStatusZero) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir out;
        // Removing the installed data makes the SIGINT round boot from the same state as the
        // SIGTERM round before it.
        std::filesystem::remove_all(dir / "data");
        Child child(Args({}), out.path());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waiting for the fifth update makes sure that the main script is running and can log the
        // quit. The blank after the 5 keeps "update 50" from matching. The deadline keeps a run
        // that never gets there from hanging the test; the signal is then sent anyway and the
        // checks below report what is missing.
        while (child.OutSoFar().find("test: update 5 ") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        child.Signal(sig);
        Result r = child.Wait(std::chrono::seconds(30));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("[info]  OnApplicationQuit()"));
        EXPECT_LT(At(r.out, "test: quit"), At(r.out, "test: uninit"));
        // A missing "test: uninit" gives npos, the largest value, and would satisfy the comparison
        // above, so its presence is checked separately.
        EXPECT_NE(At(r.out, "test: uninit"), std::string::npos);
    }
}

// While a script waits for a program it started, the main thread has the
// stop signals unblocked (the program must not inherit them blocked): one
// that comes then still ends the run gracefully, once the program is done.
TEST_F(RunTest, AStopSignalWhileAScriptRunsAProgramStillEndsGracefully) {
    TempDir out;
    Child child(Args({"--set", "execute_at_update_5=sleep 1.5"}), out.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.OutSoFar().find("test: update 5 ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.Signal(SIGTERM);
    Result r = child.Wait(std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("test: update 7 ")));
    EXPECT_NE(At(r.out, "test: uninit"), std::string::npos);
}

TEST_F(RunTest, LogLevelFileAndLanguage) {
    const auto logFile = dir / "log/run.txt";
    std::filesystem::create_directories(logFile.parent_path());
    Result r = Virelune(Args({"--delta", "0.1", "--frames", "20", "--log-level", "warning", "--log-file",
                              logFile.string(), "--language", "Japanese"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("[info]")));
    EXPECT_THAT(r.out, HasSubstr("[warning] Application.systemLanguage = Japanese\n"));
    EXPECT_THAT(apptest::ReadAll(logFile), HasSubstr("[warning] Application.systemLanguage = Japanese\n"));
    EXPECT_THAT(apptest::ReadAll(logFile), Not(HasSubstr("[info]")));

    const auto infoFile = dir / "log/info.txt";
    Result info = Virelune(Args({"--delta", "0.1", "--frames", "20", "--log-file", infoFile.string()}));
    ASSERT_EQ(info.status, 0);
    EXPECT_THAT(apptest::ReadAll(infoFile), HasSubstr("[info] test: quit\n"));

    // A second run replaces the file: it holds one run's log, not two.
    ASSERT_EQ(Virelune(Args({"--delta", "0.1", "--frames", "20", "--log-file", infoFile.string()})).status, 0);
    const std::string again = apptest::ReadAll(infoFile);
    EXPECT_EQ(again.find("the run ended"), again.rfind("the run ended")) << again;
}

// Installed content older than the packaged content is cleared, except inside
// the editor, where the boot skips the check.
TEST_F(RunTest, EditorSkipsTheVersionCheck) {
    // The editor round has to come first. The device round installs ui/login.unity3d under data/,
    // and an editor round after it would find that file and fail the second check below. The two
    // files are written again in each round because the device run clears them.
    for (bool editor : {true, false}) {
        SCOPED_TRACE(editor ? "editor" : "device");
        dir.Write("data/hotfix/version.txt", "0 0");
        dir.Write("data/hotfix/assets/old.unity3d", "OLD");
        Result r = editor ? Virelune(Args({"--delta", "0.1", "--frames", "5", "--editor"}))
                          : Virelune(Args({"--delta", "0.1", "--frames", "5"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::filesystem::exists(dir / "data/hotfix/assets/old.unity3d"), editor);
        EXPECT_EQ(std::filesystem::exists(dir / "data/hotfix/assets/ui/login.unity3d"), !editor);
    }
}

// The built-in "buildtime" resource tells when the program was built, so it
// is written when the command is linked, not when the build was configured.
// An installed code archive signed with one key: the run's --code-key decides
// whether it runs or the packaged code does.
TEST_F(RunTest, CodeKeyDecidesWhetherTheInstalledArchiveRuns) {
    const auto keys = support::MakeCodeKeyPair();
    const auto key = dir.Write("keys/code.pem", keys.privatePem);
    const auto pub = dir.Write("keys/code.pub.pem", keys.publicPem);
    // This is a valid public key from a second pair, so the refusal below is about a signature
    // that does not match and not about an unreadable key.
    const auto otherPub = dir.Write("keys/other.pub.pem", support::MakeCodeKeyPair().publicPem);
    dir.Write("update/Hotfix/LuaHotfixMain.lua", "CS.UnityHelper.Log('test: installed code')\nhotfix:Complete({})\n");
    dir.Write("update/LuaMain.lua", kLuaMain);
    const auto installed = dir / "data/hotfix/assets/luacode.unity3d";
    // The archive is packed straight into the place of an installed update. Its hotfix script logs
    // a different text from the packaged one, which is how the output shows whose code ran.
    Result packed = Virelune({"pack", (dir / "update").string(), "-o", installed.string(), "--sign", key.string()});
    ASSERT_EQ(packed.status, 0) << packed.err;

    // With --editor the boot skips the version check. No version.txt is installed here, so on a
    // device the check would clear the installed content, the archive included, before its
    // signature mattered.
    Result good = Virelune(Args({"--editor", "--frames", "5", "--delta", "0.02", "--code-key", pub.string()}));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_THAT(good.out, HasSubstr("test: installed code"));
    EXPECT_THAT(good.out, Not(HasSubstr("[error]")));

    Result other = Virelune(Args({"--editor", "--frames", "5", "--delta", "0.02", "--code-key", otherPub.string()}));
    EXPECT_EQ(other.status, 0) << other.err;
    // One line for each stage that loads the code: the hotfix stage, then the main one.
    const std::string refused = "[error] Code archive " + installed.string() +
                                " is not used: its signature does not match (the archive was altered, or signed "
                                "with another key)";
    // The whole list of error lines is compared, so any further error fails the test. The run
    // still exits with 0, because the packaged scripts take the place of the refused archive.
    EXPECT_EQ(Lines(other.out, "[error]"), (std::vector<std::string>{refused, refused}));
    EXPECT_THAT(other.out, HasSubstr("test: hotfix stage Hotfix"));
    EXPECT_THAT(other.out, Not(HasSubstr("test: installed code")));
}

// Lines on standard input run in the main environment once the main script
// has run; results and errors are logged, the helpers answer.
TEST_F(RunTest, ConsoleRunsLuaLinesInTheMainEnvironment) {
    const auto input = dir.Write("console.txt",
                                 "1 + 2\nanswer = 6 * 7\nanswer\nobjects()\nerror('on purpose')\n"
                                 "globals():find('MainValue:table') ~= nil\n1 +\n{x = {'a', true}}\n"
                                 "CS.UnityHelper.QuitGame()\n");
    // The input's last line ends the run: frames at a fixed delta run back to
    // back, so a bound counted in frames could pass before a loaded machine's
    // reader thread has handed the lines over.
    Child child(Args({"--delta", "0.016", "--frames", "100000", "--console"}), dir.path(), {}, input);
    Result r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line :
         {"[info] console> 1 + 2\n[info] console= 3\n", "[info] console= (no value)\n",
          "[info] console> answer\n[info] console= 42\n", "[warning] console! stdin:1: on purpose\n",
          "[warning] console! stdin:1: unexpected symbol near '1'\n", "[info] console= {x = {\"a\", true}}\n",
          "[info] console> globals():find('MainValue:table') ~= nil\n[info] console= true\n"})
        EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_THAT(r.out, ::testing::ContainsRegex("console= [^\n]*App[^\n]*Loom"));
    // Nothing ran before the main script did.
    EXPECT_LT(At(r.out, "test: main greeting"), At(r.out, "console> 1 + 2"));
}

TEST(BuiltInResources, BuildTimeIsWhenTheProgramWasBuilt) {
    const std::string text = apptest::ReadAll(apptest::Program().parent_path() / "resources/buildtime.txt");
    std::tm parts{};
    ASSERT_NE(strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parts), nullptr) << text;
    // timegm reads the parsed fields as UTC, so the resource has to hold UTC and the result does
    // not depend on the time zone of the machine running the test.
    const auto written = std::chrono::system_clock::from_time_t(timegm(&parts));
    // File times use a clock whose epoch may differ from the system clock's, so the value is
    // converted before the two are subtracted.
    const auto linked = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(apptest::Program()));
    EXPECT_LT(std::chrono::abs(written - linked), std::chrono::seconds(5)) << "buildtime " << text;
}

// Without --packaged, --data and --cache: the sample beside the program and
// the XDG directories (or their fall-backs under HOME).
TEST(RunDefaults, SampleContentAndXdgDirectories) {
    TempDir home;
    // The second case names the XDG variables without a value and expects the paths under HOME.
    // The third gives relative paths, which the XDG rules say to ignore, and expects the same
    // directories.
    struct Case {
        std::vector<std::string> env;
        std::filesystem::path data, cache;
    } cases[] = {
        {{"XDG_DATA_HOME=" + (home / "xdg-data").string(), "XDG_CACHE_HOME=" + (home / "xdg-cache").string()},
         home / "xdg-data/virelune",
         home / "xdg-cache/virelune"},
        {{"HOME=" + home.path().string(), "XDG_DATA_HOME", "XDG_CACHE_HOME"},
         home / ".local/share/virelune",
         home / ".cache/virelune"},
        {{"HOME=" + home.path().string(), "XDG_DATA_HOME=relative/ignored", "XDG_CACHE_HOME=relative/ignored"},
         home / ".local/share/virelune",
         home / ".cache/virelune"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.string());
        // The last two cases share one cache directory, so it is removed first; otherwise the
        // check at the end could be met by the run before.
        std::filesystem::remove_all(c.cache);
        Result r = Virelune({"run", "--delta", "0.1", "--frames", "10"}, c.env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("zipFilePath = " +
                                     (apptest::Program().parent_path() / "sample/packaged/ui/login.unity3d").string()));
        EXPECT_TRUE(std::filesystem::exists(c.data / "hotfix/assets/ui/login.unity3d")) << r.out;
        EXPECT_TRUE(std::filesystem::is_directory(c.cache));
    }
}

}  // namespace
