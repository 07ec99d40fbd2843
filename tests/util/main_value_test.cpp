/*
 * Pins the build constants to exact values, so a version bump has to change them here too, and
 * checks how the hotfix root follows from the engine's data directory.
 */
#include "util/main_value.h"

#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(MainValue, BuildValues) {
    EXPECT_EQ(MainValue::Version(), "2.0.15");
    EXPECT_EQ(MainValue::majorVersion, 2);
    EXPECT_EQ(MainValue::minorVersion, 0);
    EXPECT_EQ(MainValue::revisionVersion, 15);
    EXPECT_EQ(MainValue::productName, "Virelune");
    EXPECT_EQ(MainValue::VersionFileName, "version.txt");
    EXPECT_EQ(MainValue::HotfixPath, "hotfix");
    EXPECT_EQ(MainValue::LuaCodeFileName(), "luacode.unity3d");
}

TEST(MainValue, HotfixRootIsDirectlyUnderTheDataDirectoryAndNotCreated) {
    support::TestEngine engine;
    EXPECT_EQ(MainValue::GetHotfixPathRoot(), engine.dataDir() + "/hotfix");
    EXPECT_FALSE(std::filesystem::exists(MainValue::GetHotfixPathRoot()));
    // Asked again once the directory exists: the answer must not depend on what is on disk.
    std::filesystem::create_directories(MainValue::GetHotfixPathRoot());
    EXPECT_EQ(MainValue::GetHotfixPathRoot(), engine.dataDir() + "/hotfix");
}
