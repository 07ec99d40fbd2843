// The boot behaviour driven frame by frame: the version check, the copy of the
// login archive, the hand-over to the hotfix stage and from it to the
// application.
#include "boot/main_behaviour.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "util/const_value.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "hotfix/hot_fix_main.h"
#include "host/app.h"
#include "support/engine_steps.h"

namespace fs = std::filesystem;
using engine::LogLevel;

namespace {

// ---- SplitVersion -----------------------------------------------------------

struct VersionCase {
    // One input text and the numbers SplitVersion must read from it. An absent text and an empty
    // one are separate inputs, and both read as zeros.
    const char* name;
    std::optional<std::string> text;
    // The order follows the text: its first number is the minor version, its second the major, so
    // "12 3" means minor 12 of major 3.
    int minor, major;
};

// Nines make any run of ten digits or more exceed 2147483647, so a long run can never parse as a
// 32-bit number.
std::string Digits(std::size_t count) { return std::string(count, '9'); }

TEST(SplitVersion, ReadsTheFirstPairOfNumbersOrZeros) {
    using namespace std::string_literals;
    // Blanks and tabs may separate the pair, a line break may not. A pair with one number out of
    // range zeros both: "2147483648 1" gives 0, 0 and not 0, 1. The garbage case carries the s
    // suffix so that its zero byte does not end the text, and it is split in two because the
    // digits of "10" would otherwise be taken into the hex escape before them.
    const VersionCase cases[] = {
        {"plain", "12 3", 12, 3},
        {"words, blank, tab and more words", "v 12\t3 build 7 7", 12, 3},
        {"several blanks and tabs", "12 \t \t3", 12, 3},
        {"first pair wins", "1 2 3 4", 1, 2},
        {"leading zeros", "007 02", 7, 2},
        {"sign is not part of the number", "-5 3", 5, 3},
        {"pair after a lone number", "x1 y 12  3", 12, 3},
        {"line break between the numbers", "12\n3", 0, 0},
        {"one number", "12", 0, 0},
        {"empty", "", 0, 0},
        {"absent", std::nullopt, 0, 0},
        {"word", "version", 0, 0},
        {"largest 32-bit", "2147483647 2147483647", 2147483647, 2147483647},
        {"minor beyond 32 bits", "2147483648 1", 0, 0},
        {"eleven digits first", "12345678901 3", 0, 0},
        {"major beyond 32 bits", "3 12345678901", 0, 0},
        {"binary garbage around", "\x01\xff\xfe\0\x80 10 \x02\xc3"s + "10 2\xff"s, 10, 2},
        {"invalid UTF-8 only", "\xff\xfe\xfd\x80\x81"s, 0, 0},
        // Other decimal digits match \d but do not parse: the first match fails.
        {"arabic-indic digits first", "\xd9\xa1\xd9\xa2 3 12 3", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so an output that SplitVersion left unwritten fails the comparison.
        int minor = -1, major = -1;
        // The conversion keeps an absent text apart from an empty one. The view points into the
        // case, which outlives the call.
        Main::SplitVersion(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, minor, major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(major, c.major);
    }
}

// A long run of digits must not make the search quadratic; the result is the
// same as for a short text.
TEST(SplitVersion, HugeTextsAreReadInOnePass) {
    int minor = -1, major = -1;
    const std::string digitsOnly = Digits(4'000'000);
    Main::SplitVersion(digitsOnly, minor, major);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(major, 0);

    // Neither long run is part of a pair: the digits end at "x" and the blanks at "y". The search
    // has to pass both and still find "12 3". Unlike an oversized number inside a pair, a run that
    // belongs to none does not turn the result into zeros.
    const std::string pairAfterJunk = Digits(4'000'000) + "x" + std::string(4'000'000, ' ') + "y 12 3";
    Main::SplitVersion(pairAfterJunk, minor, major);
    EXPECT_EQ(minor, 12);
    EXPECT_EQ(major, 3);
}

// ---- The boot in frames -------------------------------------------------------

// Resets the process-wide flags: each test is a fresh process for the boot.
void ResetBootFlags() {
    // While bFirst is true the next Main runs the boot, and that boot sets it to false.
    // clearOldHotfix records that installed content was removed, and runHotfix that the one
    // allowed rerun of the hotfix stage has been used.
    Main::bFirst = true;
    Main::clearOldHotfix = false;
    Main::runHotfix = false;
}

// Gives each test its own engine over a directory tree in which "packaged" holds the shipped
// content and "data/hotfix" the installed content. Tests write their files before calling Boot,
// because the version check runs during it.
class BootTest : public ::testing::Test {
protected:
    // The editor flag comes through the constructor because env is built in the initializer list,
    // before SetUp runs.
    explicit BootTest(bool editor = false) : env([editor](engine::EngineOptions& o) { o.isEditor = editor; }) {}

    // The flags are static and outlive the engine of a test, so they are reset on both sides:
    // before, against what an earlier test left, and after, for whatever runs next in the process.
    void SetUp() override { ResetBootFlags(); }
    void TearDown() override { ResetBootFlags(); }

    std::string Packaged(const std::string& rel) const { return env.dir().Path("packaged/" + rel); }
    // An empty rel names the hotfix root itself, which the tests use to check that the directory
    // exists.
    std::string Hotfix(const std::string& rel) const { return env.dir().Path("data/hotfix/" + rel); }
    void WritePackaged(const std::string& rel, const std::string& text) {
        env.dir().WriteFile("packaged/" + rel, text);
    }
    void WriteHotfix(const std::string& rel, const std::string& text) {
        env.dir().WriteFile("data/hotfix/" + rel, text);
    }

    // Starts the first scene and runs frames until the hotfix stage exists.
    void Boot() {
        engine::GameObject::Create("Main")->AddComponent<Main>();
        // The limit of 600 frames turns a stuck boot into a failure instead of a hang. A failed
        // ASSERT leaves only this helper, so the calling test still runs on to its own checks.
        ASSERT_TRUE(env.StepUntil([] { return static_cast<bool>(engine::GameObject::Find("Hotfix")); }, 600))
            << "the boot never created the hotfix stage";
        env.StepFrames();  // the boot object goes at the end of the frame it destroyed itself in
    }

    support::TestEngine env;
};

TEST_F(BootTest, BootEndsInTheHotfixStageAndRemovesItself) {
    WritePackaged("version.txt", "12 3");
    WritePackaged("ui/login.unity3d", "LOGIN");
    Boot();
    EXPECT_TRUE(Game::Type::ConstValue::IsSimulateMode());
    EXPECT_FALSE(Main::bFirst);
    auto hotfix = engine::GameObject::Find("Hotfix");
    ASSERT_TRUE(hotfix);
    EXPECT_TRUE(hotfix->GetComponent<HotFixMain>());
    EXPECT_FALSE(engine::GameObject::Find("Main"));
    EXPECT_TRUE(env.log().Has(LogLevel::Info, "LoadHotfix"));
}

// Content is cleared when the packaged version is usable, with both numbers above zero, and the
// installed one is missing, has a zero part, has a lower major, or has the same major and a lower
// minor. Without a usable packaged version nothing is cleared, whatever is installed.
struct StaleCase {
    const char* name;
    std::optional<std::string> packaged;   // packaged version.txt; none: no file
    std::optional<std::string> installed;  // installed version.txt; none: no file
    bool cleared;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StaleCase. It prints the case by name in place of the raw bytes of the struct.
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class VersionCheckTest : public BootTest, public ::testing::WithParamInterface<StaleCase> {};

// An installed login archive and another installed file mark what a clear removes.
TEST_P(VersionCheckTest, ClearsStaleContentAndCopiesTheLoginArchiveAgain) {
    const StaleCase& c = GetParam();
    if (c.packaged) WritePackaged("version.txt", *c.packaged);
    // The packaged and installed archives differ in text, so the content found after the boot
    // tells whether a copy took place.
    WritePackaged("ui/login.unity3d", "NEW LOGIN");
    if (c.installed) WriteHotfix("version.txt", *c.installed);
    WriteHotfix("assets/ui/login.unity3d", "OLD LOGIN");
    WriteHotfix("assets/other.unity3d", "OTHER");

    Boot();

    EXPECT_EQ(Main::clearOldHotfix, c.cleared);
    EXPECT_EQ(fs::exists(Hotfix("assets/other.unity3d")), !c.cleared);
    // The boot copies the login archive and not the version file, so after a clear there is no
    // installed version.txt until something else writes one.
    EXPECT_EQ(fs::exists(Hotfix("version.txt")), !c.cleared && c.installed.has_value());
    EXPECT_TRUE(fs::is_directory(Hotfix("")));
    // The copy happens when the installed archive is absent. A clear removes it and so leads to
    // "NEW LOGIN"; without a clear the old file stays in place.
    EXPECT_EQ(support::ReadFile(Hotfix("assets/ui/login.unity3d")), c.cleared ? "NEW LOGIN" : "OLD LOGIN");
    EXPECT_EQ(env.log().Contains(LogLevel::Info, "zipFilePath = "), c.cleared);
    // An installed file that holds no version clears everything: the log says why.
    int minor = 0, major = 0;
    if (c.installed) Main::SplitVersion(*c.installed, minor, major);
    // The warning is for a file that exists but cannot be used. Installed "7 0" is cleared with
    // the warning, "10 3" is cleared without it because it is merely older, and a missing file
    // gives none either.
    const bool unusable = c.packaged && c.cleared && c.installed && (minor == 0 || major == 0);
    EXPECT_EQ(
        env.log().Has(LogLevel::Warning,
                      Hotfix("version.txt") + " holds no usable content version: the installed content is cleared"),
        unusable);

    // The main scripts learn about the clear through "runHotfix".
    Main::ReLoadHotfix(std::nullopt);
    auto app = engine::GameObject::Find("App");
    ASSERT_TRUE(app);
    const auto& param = app->GetComponent<App>()->luaParam;
    if (c.cleared) {
        ASSERT_TRUE(param.has_value());
        // The scripts handed over no parameters here, so the set is created just to carry the
        // flag.
        EXPECT_EQ(*param, (HotfixParam{{"runHotfix", true}}));
    } else {
        EXPECT_FALSE(param.has_value());
    }
}

// Both numbers are far beyond 32 bits, so the text reads as 0, 0. As the installed version it
// causes a clear; as the packaged version it switches the check off.
const std::string kHuge = std::string(3'000'000, '7') + " " + std::string(3'000'000, '1');

// The major number is compared first: installed "99 2" is stale against "12 3" because 2 is below
// 3, although 99 is above 12, while "5 4" is kept because 4 is above 3. The garbage strings give
// their length explicitly, since construction from a plain C string would stop at the zero byte
// inside them. The case names become test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionCheckTest,
    ::testing::Values(
        StaleCase{"same_major_lower_minor", "12 3", "10 3", true},
        StaleCase{"higher_major_wins_over_minor", "12 3", "5 4", false}, StaleCase{"equal", "12 3", "12 3", false},
        StaleCase{"higher_minor_installed", "12 3", "13 3", false},
        StaleCase{"lower_major_installed", "12 3", "99 2", true},
        StaleCase{"installed_zero_major", "12 3", "7 0", true}, StaleCase{"installed_zero_minor", "12 3", "0 3", true},
        StaleCase{"no_installed_file", "12 3", std::nullopt, true}, StaleCase{"installed_empty", "12 3", "", true},
        StaleCase{"installed_garbage", "12 3", std::string("\0\xff\x13garbage\x80", 12), true},
        StaleCase{"installed_huge", "12 3", kHuge, true},
        StaleCase{"installed_beyond_32_bits", "12 3", "12345678901 3", true},
        StaleCase{"no_packaged_file", std::nullopt, "1 1", false},
        StaleCase{"no_packaged_file_nor_installed", std::nullopt, std::nullopt, false},
        StaleCase{"packaged_zero_minor", "0 3", "1 1", false}, StaleCase{"packaged_empty", "", "1 1", false},
        StaleCase{"packaged_garbage", std::string("\xff\xfe\0\x01zz", 6), "1 1", false},
        StaleCase{"packaged_huge", kHuge, "1 1", false},
        StaleCase{"packaged_beyond_32_bits", "3 4294967296", "1 1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootTest, StaleContentWithoutHotfixRootCreatesIt) {
    WritePackaged("version.txt", "12 3");
    WritePackaged("ui/login.unity3d", "LOGIN");
    // Confirms that the fixture has not created the root, so the directory found after the boot is
    // the boot's own work. A missing version file counts as stale even with nothing there to
    // remove.
    ASSERT_FALSE(fs::exists(Hotfix("")));
    Boot();
    EXPECT_TRUE(Main::clearOldHotfix);
    EXPECT_TRUE(fs::is_directory(Hotfix("")));
    EXPECT_EQ(support::ReadFile(Hotfix("assets/ui/login.unity3d")), "LOGIN");
    // The size is the byte count of the archive, five for "LOGIN".
    EXPECT_TRUE(env.log().Has(LogLevel::Info, "zipFilePath = " + Packaged("ui/login.unity3d") + " , Size = 5"));
}

// Links under the hotfix root are entries to clear, never paths to follow: a
// loop of them ended the boot's task before any stage started, and a link to
// a directory elsewhere must not lead the clear out of the tree.
TEST_F(BootTest, ClearingStaleContentRemovesLinksWithoutFollowingThem) {
    WritePackaged("version.txt", "12 3");
    WritePackaged("ui/login.unity3d", "LOGIN");
    WriteHotfix("version.txt", "1 1");
    WriteHotfix("assets/old.bin", "old");
    env.dir().WriteFile("elsewhere/keep.txt", "keep");
    // The target is relative to the link's own directory, so the link points at itself.
    fs::create_symlink("loop", Hotfix("loop"));
    fs::create_directory_symlink(env.dir().Path("elsewhere"), Hotfix("assets/out"));
    Boot();
    EXPECT_TRUE(Main::clearOldHotfix);
    EXPECT_FALSE(fs::exists(Hotfix("assets/old.bin")));
    // symlink_status examines the link and not its target. Plain exists would follow it, which is
    // an error on a loop.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Hotfix("loop"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Hotfix("assets/out"))));
    // The target's file must survive: removing the link "out" must not empty the directory it
    // leads to.
    EXPECT_EQ(support::ReadFile(env.dir().Path("elsewhere/keep.txt")), "keep");
    EXPECT_EQ(support::ReadFile(Hotfix("assets/ui/login.unity3d")), "LOGIN");
}

// The presence of the file decides, not its size. The equal versions rule out a clear, so the
// empty archive is still there when the copy step looks for it.
TEST_F(BootTest, InstalledLoginArchiveIsNeverCopiedAgainEvenWhenEmpty) {
    WritePackaged("version.txt", "12 3");
    WritePackaged("ui/login.unity3d", "LOGIN");
    WriteHotfix("version.txt", "12 3");
    WriteHotfix("assets/ui/login.unity3d", "");
    Boot();
    EXPECT_EQ(support::ReadFile(Hotfix("assets/ui/login.unity3d")), "");
    EXPECT_FALSE(env.log().Contains(LogLevel::Info, "zipFilePath"));
}

// A packaged archive that cannot be read is installed as what the load gave
// (nothing), and the boot goes on.
TEST_F(BootTest, MissingPackagedLoginArchiveInstallsAnEmptyFileAndGoesOn) {
    WritePackaged("version.txt", "12 3");
    Boot();
    EXPECT_EQ(support::ReadFile(Hotfix("assets/ui/login.unity3d")), "");
    EXPECT_TRUE(env.log().Contains(LogLevel::Info, "zipFilePath = " + Packaged("ui/login.unity3d") + " , Size = 0"));
}

// A Main in a later copy of the first scene removes itself and does nothing.
TEST_F(BootTest, LaterMainRemovesItselfAndDoesNothing) {
    WritePackaged("version.txt", "12 3");
    Boot();
    // Counts the roots by name, because Find returns one object and could not show a second stage.
    const auto hotfixes = [] {
        int n = 0;
        for (const auto& root : engine::Engine::Require().rootObjects())
            if (root->name() == "Hotfix") ++n;
        return n;
    };
    ASSERT_EQ(hotfixes(), 1);
    // The first boot has already logged "LoadHotfix"; without this the last check would find that
    // old line.
    env.log().Clear();
    WriteHotfix("version.txt", "1 1");  // would be stale, but no check runs again

    engine::GameObject::Create("Main")->AddComponent<Main>();
    env.StepFrames(3);
    EXPECT_FALSE(engine::GameObject::Find("Main"));
    EXPECT_EQ(hotfixes(), 1);
    // Installed "1 1" is older than "12 3", so a second version check would have removed this
    // file.
    EXPECT_TRUE(fs::exists(Hotfix("version.txt")));
    EXPECT_FALSE(env.log().Has(LogLevel::Info, "LoadHotfix"));
}

class EditorBootTest : public BootTest {
protected:
    EditorBootTest() : BootTest(/*editor=*/true) {}
};

// The files are set up so that a boot outside the editor would clear the old version and copy the
// archive; both must be left undone here.
TEST_F(EditorBootTest, NoVersionCheckNoCopyHotfixStageAtOnce) {
    WritePackaged("version.txt", "12 3");
    WritePackaged("ui/login.unity3d", "LOGIN");
    WriteHotfix("version.txt", "1 1");
    engine::GameObject::Create("Main")->AddComponent<Main>();
    env.StepFrames();  // Start runs in the first frame and creates the stage there
    EXPECT_TRUE(engine::GameObject::Find("Hotfix"));
    // The stage already exists, so these extra frames give a late check or copy the time to show
    // itself.
    env.StepFrames(10);
    EXPECT_FALSE(Main::clearOldHotfix);
    EXPECT_TRUE(fs::exists(Hotfix("version.txt")));
    EXPECT_FALSE(fs::exists(Hotfix("assets/ui/login.unity3d")));
}

// ---- Copies ---------------------------------------------------------------------

TEST_F(BootTest, UnzipAssetBundleCopiesFromTheEndOneAtATimeThenCallsBackOnce) {
    WritePackaged("a.bin", "AAA");
    WritePackaged("deep/b.bin", "BB");
    WriteHotfix("assets/kept.bin", "KEPT");
    WritePackaged("kept.bin", "NEW");
    // The list is shared because the copies run over several frames and take its entries off as
    // they go. It is empty once they are done.
    auto list = std::make_shared<Main::ArchiveList>(Main::ArchiveList{"a.bin", "kept.bin", "deep/b.bin"});
    int calls = 0;
    // The callback holds a reference to the local counter, so the test must keep stepping until it
    // has been called.
    Main::UnzipAssetBundle(list, [&] { ++calls; });
    EXPECT_TRUE(env.StepUntil([&] { return calls > 0; }, 600));
    // Further frames would reveal a second call of the callback.
    env.StepFrames(5);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(support::ReadFile(Hotfix("assets/a.bin")), "AAA");
    EXPECT_EQ(support::ReadFile(Hotfix("assets/deep/b.bin")), "BB");
    EXPECT_EQ(support::ReadFile(Hotfix("assets/kept.bin")), "KEPT");
    const auto infos = env.log().texts(LogLevel::Info);
    std::vector<std::string> copies;
    for (const auto& t : infos)
        if (t.rfind("zipFilePath = ", 0) == 0) copies.push_back(t);
    // The list is worked from its end: deep/b.bin comes first, kept.bin is passed over without a
    // log line because it is already installed, and a.bin comes last.
    EXPECT_THAT(copies, ::testing::ElementsAre("zipFilePath = " + Packaged("deep/b.bin") + " , Size = 2",
                                               "zipFilePath = " + Packaged("a.bin") + " , Size = 3"));

    // An empty list calls back at once; a null callback is fine.
    Main::UnzipAssetBundle(std::make_shared<Main::ArchiveList>(), [&] { ++calls; });
    // No frame has run since the call, so the callback must have come from within UnzipAssetBundle
    // itself.
    EXPECT_EQ(calls, 2);
    Main::UnzipAssetBundle(std::make_shared<Main::ArchiveList>(), nullptr);
}

// ---- Hand-over between the stages ----------------------------------------------

struct HandOverCase {
    const char* name;
    std::vector<std::optional<HotfixParam>> completions;  // what each stage's scripts hand over
    bool cleared;
    std::vector<std::string> stages;  // scene objects created in turn
    std::optional<HotfixParam> appParam;
};

void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HandOverTest : public BootTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOverTest, RerunsAtMostOnceThenStartsTheApplication) {
    const HandOverCase& c = GetParam();
    // Sets the flag directly, as a boot that cleared the content would have left it, so no boot
    // has to run.
    Main::clearOldHotfix = c.cleared;
    std::vector<std::string> stages;
    for (const auto& param : c.completions) {
        const auto before = engine::Engine::Require().rootObjects().size();
        Main::ReLoadHotfix(param);
        const auto roots = engine::Engine::Require().rootObjects();
        // Each completion must add exactly one root object. Its name is then read from the back of
        // the list, where the newest root stands. No frames run in between, so earlier stages stay
        // in the scene and can still be found below.
        ASSERT_EQ(roots.size(), before + 1);
        stages.push_back(roots.back()->name());
    }
    EXPECT_EQ(stages, c.stages);
    auto app = engine::GameObject::Find("App");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->GetComponent<App>()->luaParam, c.appParam);
    if (stages.front() == "ReHotfix") {
        EXPECT_TRUE(engine::GameObject::Find("ReHotfix")->GetComponent<HotFixMain>());
    }
    EXPECT_TRUE(env.log().Has(LogLevel::Info, "Create App"));
}

const HotfixParam kRerun{{"runHotfix", true}};

// A first true "runHotfix" creates ReHotfix; a second one is passed on to App. After a rerun or a
// clear, parameters that are handed over gain "runHotfix" = true: {a: b} after a rerun becomes {a:
// b, runHotfix: true}. With no parameters, a clear alone creates that set, while a rerun without a
// clear leaves App with none.
INSTANTIATE_TEST_SUITE_P(
    Params, HandOverTest,
    ::testing::Values(
        HandOverCase{"no_params_nothing_cleared", {std::nullopt}, false, {"App"}, std::nullopt},
        HandOverCase{"params_pass_unchanged",
                     {HotfixParam{{"server", "s1"}, {"n", 3}}},
                     false,
                     {"App"},
                     HotfixParam{{"server", "s1"}, {"n", 3}}},
        HandOverCase{"cleared_without_params", {std::nullopt}, true, {"App"}, HotfixParam{{"runHotfix", true}}},
        HandOverCase{
            "cleared_with_params", {HotfixParam{{"a", 1}}}, true, {"App"}, HotfixParam{{"a", 1}, {"runHotfix", true}}},
        HandOverCase{"rerun_false_starts_app",
                     {HotfixParam{{"runHotfix", false}}},
                     false,
                     {"App"},
                     HotfixParam{{"runHotfix", false}}},
        HandOverCase{"rerun_then_rerun_again",
                     {kRerun, HotfixParam{{"runHotfix", true}, {"x", 1}}},
                     false,
                     {"ReHotfix", "App"},
                     HotfixParam{{"runHotfix", true}, {"x", 1}}},
        HandOverCase{"rerun_then_other_params",
                     {kRerun, HotfixParam{{"a", "b"}}},
                     false,
                     {"ReHotfix", "App"},
                     HotfixParam{{"a", "b"}, {"runHotfix", true}}},
        HandOverCase{"rerun_then_no_params", {kRerun, std::nullopt}, false, {"ReHotfix", "App"}, std::nullopt},
        HandOverCase{"rerun_then_no_params_after_clear",
                     {kRerun, std::nullopt},
                     true,
                     {"ReHotfix", "App"},
                     HotfixParam{{"runHotfix", true}}},
        // Only a boolean asks for the rerun; other kinds start the application.
        HandOverCase{
            "rerun_as_text", {HotfixParam{{"runHotfix", "true"}}}, false, {"App"}, HotfixParam{{"runHotfix", "true"}}},
        HandOverCase{
            "rerun_as_number", {HotfixParam{{"runHotfix", 1}}}, false, {"App"}, HotfixParam{{"runHotfix", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootTest, NonBooleanRerunRequestIsLogged) {
    Main::ReLoadHotfix(HotfixParam{{"runHotfix", "yes"}});
    EXPECT_TRUE(env.log().Contains(LogLevel::Warning, "runHotfix is not a boolean"));
    // A refused request does not use up the single rerun.
    EXPECT_FALSE(Main::runHotfix);
}

// The whole road: the stage's completion tears it down one frame later and
// hands the parameters to the boot, which runs the stage again once.
TEST_F(BootTest, CompletionOfEachStageReachesTheBoot) {
    WritePackaged("version.txt", "12 3");
    WriteHotfix("version.txt", "12 3");
    // Equal versions and an installed archive leave the boot nothing to clear or copy, so
    // clearOldHotfix stays false and adds nothing to the parameters.
    WriteHotfix("assets/ui/login.unity3d", "L");
    Boot();
    auto first = engine::GameObject::Find("Hotfix")->GetComponent<HotFixMain>();
    // The round number tells the two completions apart when the application's parameters are
    // checked.
    first->HotfixComplete(HotfixParam{{"runHotfix", true}, {"round", 1}});
    ASSERT_TRUE(env.StepUntil([] { return static_cast<bool>(engine::GameObject::Find("ReHotfix")); }, 10));
    // One more frame lets the finished stage leave the scene before its absence is checked.
    env.StepFrames();
    EXPECT_FALSE(engine::GameObject::Find("Hotfix"));
    EXPECT_TRUE(Main::runHotfix);

    engine::GameObject::Find("ReHotfix")
        ->GetComponent<HotFixMain>()
        ->HotfixComplete(HotfixParam{{"runHotfix", true}, {"round", 2}});
    ASSERT_TRUE(env.StepUntil([] { return static_cast<bool>(engine::GameObject::Find("App")); }, 10));
    // The rerun is already used, so the second request starts the application, and round 2 shows
    // that the parameters came from the second stage.
    EXPECT_EQ(engine::GameObject::Find("App")->GetComponent<App>()->luaParam,
              (HotfixParam{{"runHotfix", true}, {"round", 2}}));
}

}  // namespace
