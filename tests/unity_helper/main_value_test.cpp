#include "unity_helper/main_value.h"

#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(MainValue, BuildValues) {
    EXPECT_EQ(MainValue::Version(), VIRELUNE_VERSION);
    EXPECT_EQ(MainValue::Version(), std::to_string(MainValue::majorVersion) + "." +
                                        std::to_string(MainValue::minorVersion) + "." +
                                        std::to_string(MainValue::revisionVersion));
    EXPECT_EQ(MainValue::productName, "Virelune");
    EXPECT_EQ(MainValue::VersionFileName, "version.txt");
    EXPECT_EQ(MainValue::HotfixPath, "hotfix");
    EXPECT_EQ(MainValue::LuaCodeFileName(), "luacode.unity3d");
}

TEST(MainValue, HotfixRootIsDirectlyUnderTheDataDirectoryAndNotCreated) {
    support::TestEngine engine;
    EXPECT_EQ(MainValue::GetHotfixPathRoot(), engine.dataDir() + "/hotfix");
    EXPECT_FALSE(std::filesystem::exists(MainValue::GetHotfixPathRoot()));
    std::filesystem::create_directories(MainValue::GetHotfixPathRoot());
    EXPECT_EQ(MainValue::GetHotfixPathRoot(), engine.dataDir() + "/hotfix");
}
