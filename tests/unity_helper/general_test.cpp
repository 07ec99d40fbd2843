/*
 * Tests the helpers of UnityHelper that are not about moving files: hashes and encodings, clocks
 * and ids, regular expressions, preferences and engine values. The first group works on plain
 * values and mostly runs without an engine, comparing tables of inputs with known outputs. The
 * rest uses an engine, restarting it to show what persists, or making it late so that its resource
 * directory can be filled first.
 */
#include "unity_helper/unity_helper.h"

#include "engine/clipboard.h"
#include "engine/player_prefs.h"
#include "support/engine_steps.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Takes the bytes as they are, so "\xff" becomes 255 whatever the sign of char.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(UnityHelperHashes, Md5OfTextAndBytes) {
    EXPECT_EQ(UnityHelper::MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(UnityHelper::MD5String("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    const std::string text = "h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C";
    // The text form must hash the UTF-8 bytes unchanged to agree with the byte form; the non-ASCII
    // text would expose a conversion.
    EXPECT_EQ(UnityHelper::MD5String(text), UnityHelper::MD5Buf(Bytes(text)));
}

TEST(UnityHelperHashes, HexAndBase64) {
    // Each byte takes two lowercase digits, so 0x00 keeps both of its zeros.
    EXPECT_EQ(UnityHelper::ByteToHexString(std::vector<std::uint8_t>{0x00, 0xAB, 0x10}), "00ab10");
    EXPECT_EQ(UnityHelper::ByteToHexString(std::vector<std::uint8_t>{}), "");
    struct Case {
        std::string in, out;
    };
    // One, two and three input bytes cover both paddings and none. The bytes ff fe fd split into
    // 63, 63, 59, 61, which shows "/" in use for 63.
    const Case cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                          {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) EXPECT_EQ(UnityHelper::EncodeBase64(Bytes(c.in)), c.out) << c.in;
    std::string big(100000, 'x');
    std::string encoded = UnityHelper::EncodeBase64(Bytes(big));
    // Each started group of three bytes gives four characters: 100002 / 3 = 33334 groups, so
    // 133336 in all.
    EXPECT_EQ(encoded.size(), 4 * ((big.size() + 2) / 3));
    EXPECT_EQ(encoded.find('\n'), std::string::npos) << "no line breaks";
}

TEST(UnityHelperHashes, ByteToStringReplacesInvalidSequences) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    // A byte that cannot continue a sequence is replaced on its own, hence two marks for C0 AF and
    // three for ED A0 80; a truncated but valid start gets one. The "b" is a separate literal
    // because the hex escape would otherwise swallow it.
    const Case cases[] = {
        {"plain", "plain"},
        {"\xE4\xB8\x96", "\xE4\xB8\x96"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},          // overlong
        {"\xED\xA0\x80", r + r + r},  // surrogate
        {"\xE4\xB8", r},              // truncated: one replacement for the valid prefix
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a byte-order mark is kept
    };
    for (const auto& c : cases) EXPECT_EQ(UnityHelper::ByteToString(Bytes(c.in)), c.out);
}

TEST(UnityHelperClock, TicksAndUnixTime) {
    // The input counts milliseconds from year 1, and this number is the distance to 1970, so the
    // result is 0.
    EXPECT_EQ(UnityHelper::GetUnixTime(62135596800000), 0);
    // 2000-01-01 00:00:00 UTC in milliseconds since year 1.
    EXPECT_EQ(UnityHelper::GetUnixTime(UnityHelper::unixStartTime + 946684800000), 946684800000);
    // Read before the helper's clock, which makes it a lower bound for the value under test.
    auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto unix = UnityHelper::CurrentUnixTime();
    auto ticks = UnityHelper::CurrentTicks();
    EXPECT_GE(unix, before);
    EXPECT_LT(unix - before, 1000) << "milliseconds, not seconds";
    EXPECT_NEAR(static_cast<double>(ticks - UnityHelper::unixStartTime), static_cast<double>(unix), 1000.0);
}

TEST(UnityHelperId, GenerateId6wFollowsTheRecipe) {
    // The halves 0x08DC0A1B and 0x2C3D4E5F xor to 0x24E14444. With its bytes reversed that is
    // 0x4444E124, and xor with 12500 milliseconds (0x30D4) gives 0x4444D1F0, or 1145360880.
    EXPECT_EQ(UnityHelper::GenerateId6w(0x08DC0A1B2C3D4E5F, 12.5f), 1145360880);
    EXPECT_EQ(UnityHelper::GenerateId6w(0, 0.0f), 0);
    // Both halves are all ones, so their xor is 0.
    EXPECT_EQ(UnityHelper::GenerateId6w(-1, 0.0f), 0) << "A and B cancel";
    EXPECT_EQ(UnityHelper::GenerateId6w(0, 1.5f), 1500);
    EXPECT_EQ(UnityHelper::GenerateId6w(0, 0.0129f), 12) << "milliseconds truncated";
    // Out-of-range clocks give M = 0 instead of undefined behaviour.
    EXPECT_EQ(UnityHelper::GenerateId6w(0, -3.0f), 0);
    // Five million seconds are 5e9 milliseconds, more than 32 bits can hold.
    EXPECT_EQ(UnityHelper::GenerateId6w(0, 5e6f), 0);
    // The form without arguments supplies its own clock values, so an engine is made for it and
    // only the 32-bit range of the result is checked.
    support::TestEngine engine;
    auto id = UnityHelper::GenerateId6w();
    EXPECT_GE(id, 0);
    EXPECT_LE(id, 4294967295ll);
}

TEST(UnityHelperRegex, MatchesWithAndWithoutMultiLine) {
    struct Case {
        std::string str, reg;
        bool multi, expected;
    };
    // The pattern may match anywhere in the text, as in "version 12\t3". Multi-line only changes
    // where "^" and "$" may match: in "a\nb", "^b" needs it because b starts the second line.
    const Case cases[] = {
        {"a\nb", "^b", true, true},
        {"a\nb", "^b", false, false},
        {"a\nb", "a$", true, true},
        {"a\nb", "a$", false, false},
        {"ab\n", "b$", false, true},  // "$" also before a final line break
        {"version 12\t3", "(\\d+)[ \\t]+(\\d+)", false, true},
        {"12\n3", "(\\d+)[ \\t]+(\\d+)", false, false},
        {"caf\xC3\xA9", "^\\w+$", false, true},  // Unicode word characters
        {"abc", "(", false, false},              // a bad pattern gives false
        {"abc", "[z-a]", false, false},
        {"\xFF\xFE", "x", false, false},  // invalid UTF-8 does not raise
        {"", "", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnityHelper::RegexMatch(c.str, c.reg, c.multi), c.expected) << c.reg << " on " << c.str;
}

class UnityHelperEngine : public ::testing::Test {
protected:
    support::TestEngine engine;
};

TEST_F(UnityHelperEngine, GetFileMD5) {
    std::string path = engine.dir().WriteFile("f.bin", "The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(UnityHelper::GetFileMD5(path), "9e107d9d372bb6826bd81d3542a419d6");
    // An empty file has a hash, that of no bytes, which keeps it distinct from a missing one.
    EXPECT_EQ(UnityHelper::GetFileMD5(engine.dir().WriteFile("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(UnityHelper::GetFileMD5(engine.dir().Path("missing")), std::nullopt);
    EXPECT_EQ(UnityHelper::GetFileMD5(engine.dir().str()), std::nullopt) << "a directory is not a file";
    // The file is opened for writing too, so one that may not be written
    // gives null: read-only for a normal user, immutable for root.
    std::string locked = engine.dir().WriteFile("locked.bin", "x");
    // Opened before the file is locked; the same descriptor sets the flag and later restores it.
    int fd = ::open(locked.c_str(), O_RDONLY);
    int flags = 0;
    bool immutable = false;
    // Root ignores permission bits, so it needs the immutable flag. Where the file system has no
    // such flags, the permission branch runs instead.
    if (geteuid() == 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        int set = flags | FS_IMMUTABLE_FL;
        immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &set) == 0;
    } else {
        fs::permissions(locked, fs::perms::owner_read);
    }
    // Root without the flag could still write the file, so the check is skipped there.
    if (geteuid() != 0 || immutable) {
        // EXPECT lets the test go on after a failure, so the flag is still cleared below.
        EXPECT_EQ(UnityHelper::GetFileMD5(locked), std::nullopt);
    }
    if (immutable) ::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // so the directory can go
    ::close(fd);
}

TEST_F(UnityHelperEngine, PreferencesSurviveAFreshProcess) {
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("notificationId"), "");
    UnityHelper::SetPlayerPrefsString("notificationId", "12|13|20");
    UnityHelper::SetPlayerPrefsString("other", "x");
    // The values must come back from the directories, as the first engine is gone.
    engine.Restart();
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("notificationId"), "12|13|20");
    UnityHelper::ClearAllPlayerPrefs();
    // Clearing has to last too: without this restart, old values still stored on disk would go
    // unnoticed.
    engine.Restart();
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("notificationId"), "");
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("other"), "");
}

TEST_F(UnityHelperEngine, ConstantsAndEngineValues) {
    EXPECT_EQ(UnityHelper::Version(), VIRELUNE_VERSION);
    EXPECT_EQ(UnityHelper::platform(), "android");
    EXPECT_EQ(UnityHelper::hotfix_language(), "en");
    EXPECT_TRUE(UnityHelper::NotUnZip());
    EXPECT_FALSE(UnityHelper::DeviceModel().empty());
    UnityHelper::CopyToClipboard("copied \xE2\x9C\x93");
    EXPECT_EQ(engine::Clipboard::GetText(), "copied \xE2\x9C\x93");
    UnityHelper::OpenURL("https://example.invalid/page");
    // The engine keeps a list of the URLs it was asked to open, which is what the test reads.
    EXPECT_EQ(engine->openedURLs(), std::vector<std::string>{"https://example.invalid/page"});
    EXPECT_EQ(UnityHelper::ToStringArray({"a", "b"}), (std::vector<std::string>{"a", "b"}));
    UnityHelper::StringDictionary dict{{"k", "v"}};
    EXPECT_EQ(UnityHelper::ToDictionaryStringString(dict), dict);
}

TEST_F(UnityHelperEngine, QuitGameEndsTheRun) {
    UnityHelper::QuitGame();
    // The request is followed by one frame, and the engine object stays alive to be asked about
    // its state.
    engine.StepFrames();
    EXPECT_TRUE(engine->isShutDown());
}

// The engine is a pointer so that a test can write its resources before calling Start(), which
// passes their directory in through the options. Declared after the directory, the engine is
// destroyed before it is removed.
class FullVersion : public ::testing::Test {
protected:
    support::TempDir resources;
    std::unique_ptr<support::TestEngine> engine;
    void Start() {
        engine = std::make_unique<support::TestEngine>(
            [this](engine::EngineOptions& o) { o.resourcesDir = resources.str(); });
    }
};

TEST_F(FullVersion, UsesTheBuildtimeResource) {
    resources.WriteFile("buildtime.txt", "20240501-1");
    Start();
    EXPECT_EQ(UnityHelper::FullVersion(), std::string("Build:v") + VIRELUNE_VERSION + "-20240501-1");
    // Resources are named without the ".txt" extension.
    EXPECT_EQ(UnityHelper::ResourcesLoadText("buildtime"), "20240501-1");
    EXPECT_EQ(UnityHelper::ResourcesLoadText("nothing"), std::nullopt);
}

TEST_F(FullVersion, FallsBackToTodaysLocalDate) {
    resources.WriteFile("buildtime.txt", "");  // empty counts as missing
    Start();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The fallback uses the local date, which can differ from the UTC date around midnight.
    localtime_r(&now, &local);
    char today[16];
    std::strftime(today, sizeof today, "%Y%m%d", &local);
    EXPECT_EQ(UnityHelper::FullVersion(), std::string("Build:v") + VIRELUNE_VERSION + "-" + today);
}
