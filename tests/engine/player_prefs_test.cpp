// Persistent preferences: typed values, defaults, and durability across a
// fresh open of the store.
#include "engine/engine.h"
#include "engine/player_prefs.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using engine::PlayerPrefs;

// Checks the typed key-value preferences at two levels. The first two tests go through the static
// PlayerPrefs calls, which need a live TestEngine. The last two build a PreferenceStore on a path
// of their own, with no engine. Within a run the tests cover defaults, type changes and deletion;
// across runs they cover an orderly restart and a process that ends without closing the store.
TEST(PlayerPrefs, ValuesAndDefaults) {
    support::TestEngine t;
    EXPECT_EQ(PlayerPrefs::GetInt("missing"), 0);
    EXPECT_EQ(PlayerPrefs::GetInt("missing", 7), 7);
    EXPECT_EQ(PlayerPrefs::GetString("missing"), "");
    EXPECT_EQ(PlayerPrefs::GetString("missing", "d"), "d");
    EXPECT_FALSE(PlayerPrefs::HasKey("missing"));

    PlayerPrefs::SetInt("i", -42);
    PlayerPrefs::SetFloat("f", 3.25f);
    // The explicit length of 20 carries the string past the zero byte at index 16. Built from the
    // bare literal it would end there, and the comparison below would no longer prove that
    // embedded zeros survive.
    PlayerPrefs::SetString("s", std::string("UTF-8 \xE4\xB8\xAD and a \0 zero", 20));
    EXPECT_EQ(PlayerPrefs::GetInt("i"), -42);
    EXPECT_EQ(PlayerPrefs::GetFloat("f"), 3.25f);
    EXPECT_EQ(PlayerPrefs::GetString("s"), std::string("UTF-8 \xE4\xB8\xAD and a \0 zero", 20));
    EXPECT_TRUE(PlayerPrefs::HasKey("i"));

    // A key holds one type: another type's getter answers its default.
    EXPECT_EQ(PlayerPrefs::GetString("i", "none"), "none");
    EXPECT_EQ(PlayerPrefs::GetInt("s", 5), 5);
    // Writing a key with another type replaces the old value: afterwards the int getter falls back
    // to its default of 1.
    PlayerPrefs::SetString("i", "now text");
    EXPECT_EQ(PlayerPrefs::GetInt("i", 1), 1);
    EXPECT_EQ(PlayerPrefs::GetString("i"), "now text");

    PlayerPrefs::DeleteKey("i");
    EXPECT_FALSE(PlayerPrefs::HasKey("i"));
    PlayerPrefs::DeleteAll();
    EXPECT_FALSE(PlayerPrefs::HasKey("f"));
    EXPECT_FALSE(PlayerPrefs::HasKey("s"));
}

TEST(PlayerPrefs, SurviveAFreshOpen) {
    support::TestEngine t;
    PlayerPrefs::SetString("notificationId", "17");
    PlayerPrefs::SetInt("count", 3);
    t.Restart();
    EXPECT_EQ(PlayerPrefs::GetString("notificationId"), "17");
    EXPECT_EQ(PlayerPrefs::GetInt("count"), 3);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(t.dataDir()) / engine::kPreferencesFileName));
}

// The process dies right after the write returns, without closing anything:
// the value must be on disk already.
TEST(PlayerPrefs, WriteIsDurableWhenTheCallReturns) {
    support::TempDir dir;
    std::string path = dir.Path("data/prefs.sqlite");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        engine::PreferenceStore store(path);
        store.SetString("k", "written before the crash");
        _exit(0);  // no destructors, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Opened after waitpid has returned, so the writing process is gone and the value can come
    // from nowhere but the disk.
    engine::PreferenceStore reopened(path);
    EXPECT_EQ(reopened.GetString("k"), "written before the crash");
}

TEST(PlayerPrefs, StoreCannotOpenAnUnwritablePlace) {
    support::TempDir dir;
    std::string file = dir.WriteFile("plain-file", "x");
    // A regular file stands where a directory is needed, so the open fails whatever rights the
    // user has.
    EXPECT_THROW(engine::PreferenceStore(file + "/prefs.sqlite"), std::runtime_error);
}

}  // namespace
