// Broken games, each run with and without --strict: every one says what is
// wrong in one line, ends (none idles until a bound when it cannot go on),
// closes with the line saying why the run ended, and exits with the status
// --help documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "command.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

// Completes the hotfix stage at once, so the run goes on to `LuaMain`. The games below use it
// unless the hotfix stage is itself what they test.
const char* kHotfixDone = "hotfix:Complete({})";

// Builds a `LuaMain.lua` that quits on its fifth update. `update` goes after the quit check,
// inside `MainValue:Update`, and still runs on the update that asks to quit: an `error(...)` there
// is raised five times, which is the "5 script errors" a case below expects.
std::string MainWith(const std::string& update) {
    return R"(
local H = CS.UnityHelper
local updates = 0
MainValue = {}
function MainValue:Update(dt)
    updates = updates + 1
    if updates == 5 then H.QuitGame() end
)" + update +
           R"(
end
function MainValue:LateUpdate() end
function MainValue:OnDisable() end
function MainValue:OnApplicationQuit() end
function MainValue:UnInit() end
)";
}

// What goes on disk for one game. The defaults describe a well-formed package, so a case names a
// flag only to break that one thing.
struct Game {
    std::vector<std::pair<std::string, std::string>> scripts;  // path under the scripts folder, text
    bool check = true;                                         // pack with the syntax check
    // False leaves out `packaged/version.txt`; the run is still expected to go through.
    bool versionFile = true;
    // True hands the unpacked `scripts` folder to `--packaged`; the archive is still built beside
    // it but the run is not pointed at it.
    bool packagedIsScriptsFolder = false;
};

// One broken game with what both of its runs must print and return. The cases are filled by
// position, so a new field belongs at the end, with a default, or every entry shifts.
struct Case {
    const char* name;
    Game game;
    std::vector<std::string> extra;  // further run arguments
    std::string line;                // the one line that says what is wrong
    int status;                      // without --strict
    int strictStatus;
    std::string ending;  // part of the closing line
    // With --strict, when they differ from the above.
    std::string strictLine = {};
    // Empty means the same ending as without `--strict`; the test falls back to `ending`, and
    // likewise to `line` for `strictLine`.
    std::string strictEnding = {};
};

// The statuses expected here follow a pattern: 3 when a stage fails to start, 0 when the run
// reaches its quit or its bound, and 4 under `--strict` when errors were raised in updates. The
// stalled hotfix differs by mode: its 2 s limit falls before the 3 s bound, so a strict run stops
// there with 3 and a plain one warns and runs on to the bound with 0.
std::vector<Case> Cases() {
    return {
        {"syntax error in a module packed with --no-check",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone},
           {"LuaMain.lua", "require 'Broken'\n" + MainWith("")},
           {"Broken.lua", "local x = = 1"}},
          false},
         {},
         "Script error in the start of the main stage (require 'LuaMain'): error loading module 'Broken'",
         3,
         3,
         "a script stage failed to start (the main stage, see the error above)"},
        {"runtime error in Update",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone}, {"LuaMain.lua", MainWith("error('update broke')")}}},
         {},
         "Script error in MainValue:Update: LuaMain.lua:8: update broke [stack traceback: [C]: in function 'error'; "
         "LuaMain.lua:8: in function <LuaMain.lua:5>]",
         0,
         4,
         "the scripts quit; 5 script errors reached the host"},
        {"missing module",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone}, {"LuaMain.lua", "require 'Game.Absent'\n" + MainWith("")}}},
         {},
         "no entry Assets/LuaCode/Game.Absent.bytes nor Assets/LuaCode/Game/Absent.bytes in the code archive",
         3,
         3,
         "a script stage failed to start"},
        {"no LuaMain",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone}, {"Other.lua", "return 1"}}},
         {},
         "module 'LuaMain' not found",
         3,
         3,
         "a script stage failed to start"},
        {"no MainValue (misspelt)",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone}, {"LuaMain.lua", "mainValue = {}"}}},
         {},
         "The main stage: LuaMain did not set the global MainValue, so no event reaches the scripts (it set "
         "'mainValue': global names are case-sensitive)",
         3,
         3,
         "a script stage failed to start"},
        {"hotfix stage that never completes",
         {{{"Hotfix/LuaHotfixMain.lua", "-- forgets hotfix:Complete"}, {"LuaMain.lua", MainWith("")}}},
         {"--hotfix-timeout", "2", "--seconds", "3"},
         "the hotfix stage \"Hotfix\" has not called hotfix:Complete after 2 s of game time",
         0,
         3,
         "the game-time bound (--seconds 3) was reached",
         "the hotfix stage \"Hotfix\": it did not call hotfix:Complete within 2 s of game time (--hotfix-timeout); "
         "--strict ends the run",
         "a script stage failed to start (the hotfix stage \"Hotfix\", see the error above)"},
        {"a scripts folder given as --packaged",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone}, {"LuaMain.lua", MainWith("")}}, true, true, true},
         {},
         "holds no luacode.unity3d, so no script can load (it holds .lua files: it looks like a scripts folder",
         3,
         3,
         "a script stage failed to start (the hotfix stage \"Hotfix\", see the error above)"},
        {"no version file",
         {{{"Hotfix/LuaHotfixMain.lua", kHotfixDone}, {"LuaMain.lua", MainWith("")}}, true, false},
         {},
         "has no version.txt: the boot's content version check finds no packaged version and clears nothing",
         0,
         0,
         "the scripts quit; exit status 0"},
    };
}

// Each case is packed once in its own folder, then run twice on the same package. The steps are
// spelled out instead of calling `PackGame`, which can neither pass `--no-check` nor leave out the
// version file.
TEST(BrokenGames, EachSaysWhatIsWrongEndsAndExitsWithTheDocumentedStatus) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& [path, text] : c.game.scripts) dir.Write("scripts/" + path, text);
        std::vector<std::string> pack = {"pack", (dir / "scripts").string(), "-o",
                                         (dir / "packaged/luacode.unity3d").string()};
        if (!c.game.check) pack.push_back("--no-check");
        Result packed = Virelune(pack);
        // A failed pack leaves nothing to run, so this ends the whole test, later cases included.
        ASSERT_EQ(packed.status, 0) << packed.err;
        if (c.game.versionFile) dir.Write("packaged/version.txt", "1 1");
        dir.Write("packaged/ui/login.unity3d", "LOGIN");
        const std::string packaged = (dir / (c.game.packagedIsScriptsFolder ? "scripts" : "packaged")).string();

        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "--strict" : "without --strict");
            // Drops what the plain run saved, so the strict run starts with a fresh data folder.
            // The cache folder stays.
            std::filesystem::remove_all(dir / "data");
            std::vector<std::string> args = apptest::RunArgs(dir, packaged, {"--delta", "0.016", "--seconds", "60"});
            // Must follow the defaults: the stalled hotfix case passes a second `--seconds`, and
            // its expected ending names 3, not 60.
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (strict) args.push_back("--strict");
            Result r = Virelune(args);
            const int expected = strict ? c.strictStatus : c.status;
            const std::string& line = strict && !c.strictLine.empty() ? c.strictLine : c.line;
            const std::string& ending = strict && !c.strictEnding.empty() ? c.strictEnding : c.ending;
            EXPECT_EQ(r.status, expected) << r.out << r.err;
            EXPECT_THAT(r.out, HasSubstr(line));
            // The line comes once, however many frames the fault lasted.
            std::size_t first = r.out.find(line);
            // When the line is missing, `first + 1` wraps to 0 and this check passes; the
            // `HasSubstr` above is the one that reports it.
            EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << r.out;
            // The last line says why the run ended and with which status.
            std::string last = r.out.substr(r.out.rfind("virelune: the run ended after "));
            EXPECT_THAT(last, HasSubstr(ending));
            // The newline pins the end of the number, so an expected 3 would not match a status
            // such as 30.
            EXPECT_THAT(last, HasSubstr("exit status " + std::to_string(expected) + "\n"));
            // `last` reaches to the end of the output, so a single newline proves nothing was
            // printed after the closing line.
            EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << "not the last line: " << last;
        }
    }
}

// Runtime errors and tracebacks name the script file, as pack errors do.
TEST(BrokenGames, RuntimeErrorsNameTheFile) {
    TempDir dir;
    dir.Write("scripts/Hotfix/LuaHotfixMain.lua", kHotfixDone);
    dir.Write("scripts/Game/Screen.lua",
              "local Screen = {}\nfunction Screen.Draw()\n    error('screen broke')\nend\nreturn Screen\n");
    dir.Write("scripts/LuaMain.lua", "local Screen = require 'Game.Screen'\n" + MainWith("Screen.Draw()"));
    ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    Result r = Virelune(apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.016"}));
    EXPECT_THAT(
        r.out,
        HasSubstr("Script error in MainValue:Update: Game/Screen.lua:3: screen broke [stack traceback: "
                  "[C]: in function 'error'; Game/Screen.lua:3: in function 'Game.Screen.Draw'; LuaMain.lua:9:"));
}

// A boolean parameter given another kind of value counts as Lua counts it
// (true), with a warning once per call site; --strict makes it an error.
TEST(BrokenGames, ABooleanGivenAnotherValueIsSaidOncePerCallSite) {
    TempDir dir;
    dir.Write("scripts/Hotfix/LuaHotfixMain.lua", kHotfixDone);
    dir.Write("scripts/LuaMain.lua", R"(
local probe = CS.engine.GameObject("Probe")
for _, value in ipairs({ "false", 0, {} }) do
    for _ = 1, 2 do
        probe:SetActive(false)
        probe:SetActive(value)
        CS.UnityHelper.Log("bool: " .. tostring(value) .. " -> " .. tostring(probe.activeSelf))
    end
end
probe:SetActive(nil)
CS.UnityHelper.Log("bool: nil -> " .. tostring(probe.activeSelf))
)" + MainWith(""));
    ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    Result r = Virelune(apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.016"}));
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string warning =
        "[warning] LuaMain.lua:6: a boolean parameter was given the string \"false\", which counts as true (only nil "
        "and false are false); pass true or false (this is said once per call site)\n";
    EXPECT_THAT(r.out, HasSubstr(warning));
    // The first and last occurrence being the same means the warning was printed once.
    EXPECT_EQ(r.out.find(warning), r.out.rfind(warning)) << r.out;
    // The value here is the string "false", which `tostring` prints without quotes.
    EXPECT_THAT(r.out, HasSubstr("bool: false -> true"));
    EXPECT_THAT(r.out, HasSubstr("bool: nil -> false"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("the number 0")));  // one line per call site, not per value

    Result strict = Virelune(apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.016", "--strict"}));
    // The bad call is in the body of `LuaMain`, not in an update, so the error stops the main
    // stage from starting: status 3, not 4.
    EXPECT_EQ(strict.status, 3) << strict.out;
    EXPECT_THAT(strict.out, HasSubstr("boolean expected, got the string \"false\""));
}

// A --delta run whose scripts never quit, given no bound, ends at the
// default one and says so, instead of spinning for ever.
TEST(BrokenGames, AnUnboundedDeltaRunEndsAtTheDefaultBound) {
    TempDir dir;
    dir.Write("scripts/Hotfix/LuaHotfixMain.lua", kHotfixDone);
    // Swaps the two characters of `if` for `if false and`, giving `if false and updates == 5
    // then`, so the quit is not reached. The position is found in one string and used in another,
    // which works because both calls build the same text.
    dir.Write("scripts/LuaMain.lua", MainWith("").replace(MainWith("").find("if updates == 5"), 2, "if false and"));
    ASSERT_EQ(apptest::PackGame(dir, "scripts").status, 0);
    // A coarse step keeps the run short: 600 s at 0.5 s a frame is 1200 frames, which must finish
    // within the 60 s of real time that `Child::Wait` allows by default.
    Result r = Virelune(apptest::RunArgs(dir, dir / "packaged", {"--delta", "0.5"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("virelune: the run ended after 1200 frames and 600.000 s of game time: the default "
                                 "game-time bound of a --delta run (600 s; --frames or --seconds sets another) was "
                                 "reached; exit status 0"));
}

}  // namespace
