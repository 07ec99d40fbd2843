// Finding script modules in the code archive: which copy of the archive is
// used, the two entry names a module may have, and what a broken archive or
// a missing module does.
#include "bindings/all_bindings.h"
#include "host/lua_main_base.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hotfix/script_stage_fixture.h"

namespace {

using stage_test::Modules;

class LuaMainBaseTest : public stage_test::ScriptStageTest {
protected:
    // As a member of the derived fixture, this is built after the ScriptStageTest part and
    // destroyed before it, so the environment never outlives the engine it runs on.
    LuaMainBase base{"test"};

    // Runs InitCodePath to its end; true when it finished.
    bool InitCode() {
        // Finishing says nothing about success: the task also runs to its end when no copy of the
        // archive could be opened. Tests that need an archive find out through Require or the log.
        auto task = Runner().StartTask(base.InitCodePath());
        return engine.StepUntil([&] { return task.done(); }, 600);
    }
    // The name is pasted between single quotes in Lua source, so it must not contain a quote or a
    // backslash. A module that can't be found makes this throw script::LuaError.
    std::string Require(const std::string& module) {
        return base.luaenv->Eval<std::string>("return require '" + module + "'");
    }
};

// Both archives hold the same module and differ only in what it returns, so the result of require
// tells which copy was opened.
TEST_F(LuaMainBaseTest, TheInstalledArchiveWinsOverThePackagedOne) {
    WritePackaged(Modules({{"Where", "return 'packaged'"}}));
    WriteInstalled(Modules({{"Where", "return 'installed'"}}));
    ASSERT_TRUE(InitCode());
    EXPECT_EQ(Require("Where"), "installed");
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "Load LuaCode AssetBundle = " + InstalledPath()));
}

TEST_F(LuaMainBaseTest, WithoutAnInstalledArchiveThePackagedOneIsUsedSilently) {
    WritePackaged(Modules({{"Where", "return 'packaged'"}}));
    ASSERT_TRUE(InitCode());
    EXPECT_EQ(Require("Where"), "packaged");
    EXPECT_TRUE(engine.log().texts(engine::LogLevel::Error).empty());
    EXPECT_FALSE(InfoLogged("Load LuaCode AssetBundle"));
}

TEST_F(LuaMainBaseTest, ADottedRequireFindsTheSlashFormAndPrefersTheDottedEntry) {
    // Entries are spelled out in full to control their form. 'Hotfix.OnlySlash' has no entry
    // Hotfix.OnlySlash.bytes and is found as Hotfix/OnlySlash.bytes; 'Hotfix.Both' has both
    // entries, and the dotted one must win. The miss on the first name must not be logged as an
    // error.
    WritePackaged({
        {"Assets/LuaCode/Hotfix/OnlySlash.bytes", "return 'slash only'"},
        {"Assets/LuaCode/Hotfix.Both.bytes", "return 'dotted'"},
        {"Assets/LuaCode/Hotfix/Both.bytes", "return 'slash'"},
    });
    ASSERT_TRUE(InitCode());
    EXPECT_EQ(Require("Hotfix.OnlySlash"), "slash only");
    EXPECT_EQ(Require("Hotfix.Both"), "dotted");
    EXPECT_TRUE(engine.log().texts(engine::LogLevel::Error).empty());
}

// The error says in a few lines what was searched: the module's entries and
// the archive, and nothing from the disk.
TEST_F(LuaMainBaseTest, AMissingModuleIsLoggedUnderItsSlashNameAndRequireSaysWhereItLooked) {
    WritePackaged(Modules({{"Present", "return 1"}}));
    ASSERT_TRUE(InitCode());
    // Stays empty if require doesn't throw, and then the searches below fail instead of passing
    // unnoticed.
    std::string message;
    try {
        Require("Game.Missing");
    } catch (const script::LuaError& e) {
        message = e.what();
    }
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Error, "Lua Loader = Assets/LuaCode/Game/Missing.bytes , Fail!"));
    EXPECT_NE(message.find("module 'Game.Missing' not found:\n\tno field package.preload['Game.Missing']\n\t"
                           "no entry Assets/LuaCode/Game.Missing.bytes nor Assets/LuaCode/Game/Missing.bytes "
                           "in the code archive "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("luacode.unity3d"), std::string::npos) << message;
    // The expected text above already holds two line breaks. Lua's stock file searchers would add
    // a line for each path they tried, which this limit catches.
    EXPECT_LE(std::count(message.begin(), message.end(), '\n'), 4) << message;
}

// A module whose entry is there but too large to read is not "missing": the
// read fails once, with its reason, and require says the entry is unreadable.
TEST_F(LuaMainBaseTest, AModuleTooLargeToReadIsNotReportedMissing) {
    WritePackaged({{"Assets/LuaCode/Huge.bytes", std::string((64 << 20) + 1, '-')}});
    ASSERT_TRUE(InitCode());
    std::string message;
    try {
        Require("Huge");
    } catch (const script::LuaError& e) {
        message = e.what();
    }
    const auto errors = engine.log().texts(engine::LogLevel::Error);
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& e) { return e.find("holds more than 67108864 bytes") != e.npos; }),
              1);
    EXPECT_NE(message.find("the entry Assets/LuaCode/Huge.bytes in the code archive "), std::string::npos) << message;
    EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
    EXPECT_EQ(message.find("no entry"), std::string::npos) << message;
}

// A broken installed copy is reported and the packaged copy takes over; a
// broken packaged copy leaves the environment without modules.
TEST(LuaMainBaseFaultTest, BrokenArchivesAreReportedAndTheNextCopyIsTried) {
    bindings::InstallAll();
    struct Case {
        const char* name;
        std::string installed;  // empty: none
        bool packagedIsZip;
        const char* expected;  // module result, or null when require must fail
        bool installedError;
        bool packagedError;
    };
    std::string goodZip;
    {
        support::TempDir tmp;
        auto path = tmp.WriteZip("x.zip", Modules({{"M", "return 'installed'"}}));
        goodZip = *support::ReadFile(path);
    }
    const Case cases[] = {
        {"installed not a zip", "this is not a zip archive", true, "packaged", true, false},
        {"installed truncated", goodZip.substr(0, goodZip.size() / 2), true, "packaged", true, false},
        {"installed empty", std::string(), true, "packaged", true, false},
        {"both broken", "garbage", false, nullptr, true, true},
        {"no installed, packaged broken", "", false, nullptr, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TestEngine fresh;
        LuaMainBase env{"case"};
        if (c.packagedIsZip) {
            fresh.dir().WriteZip("packaged/luacode.unity3d", Modules({{"M", "return 'packaged'"}}));
        } else {
            fresh.dir().WriteFile("packaged/luacode.unity3d", "PK\x03\x04 not really");
        }
        if (!c.installed.empty() || std::string(c.name) == "installed empty")
            fresh.dir().WriteFile("data/hotfix/assets/luacode.unity3d", c.installed);
        auto runner = engine::GameObject::Create("Runner")->AddComponent<engine::Behaviour>();
        auto task = runner->StartTask(env.InitCodePath());
        ASSERT_TRUE(fresh.StepUntil([&] { return task.done(); }, 600));
        std::string installedPath = fresh.dir().Path("data/hotfix/assets/luacode.unity3d");
        std::string packagedPath = fresh.dir().Path("packaged/luacode.unity3d");
        EXPECT_EQ(fresh.log().Has(engine::LogLevel::Error, "Load AssetBundle " + installedPath + " Error"),
                  c.installedError);
        EXPECT_EQ(fresh.log().Has(engine::LogLevel::Error, "Load AssetBundle " + packagedPath + " Error"),
                  c.packagedError);
        if (c.expected) {
            EXPECT_EQ(env.luaenv->Eval<std::string>("return require 'M'"), c.expected);
        } else {
            EXPECT_EQ(env.assetBundle, nullptr);
            EXPECT_THROW(env.luaenv->DoString("require 'M'"), script::LuaError);
        }
        env.Dispose();
        fresh.StepFrames(2);  // the host goes on
    }
}

TEST_F(LuaMainBaseTest, DisposeUnloadsTheArchiveWithItsAssetsThenClosesTheEnvironment) {
    WritePackaged(Modules({{"M", "return 1"}}));
    ASSERT_TRUE(InitCode());
    // Archive, asset and environment handle are taken before Dispose, because it clears the
    // members of base through which they are reached.
    auto archive = base.assetBundle;
    auto asset = archive->LoadAsset(stage_test::ModuleEntry("M"));
    ASSERT_TRUE(asset && asset->isLoaded());
    script::EnvHandle env = base.luaenv->handle();

    base.Dispose();
    EXPECT_FALSE(archive->isLoaded());
    EXPECT_FALSE(asset->isLoaded());
    EXPECT_EQ(base.assetBundle, nullptr);
    EXPECT_EQ(base.luaenv, nullptr);
    EXPECT_FALSE(env.alive());
    base.Dispose();  // twice is harmless
}

// InitCodePath is deliberately not run: luaenv exists from construction on, while the archive
// comes only with that task.
TEST_F(LuaMainBaseTest, DisposingWithoutAnArchiveReleasesOnlyTheEnvironment) {
    script::EnvHandle env = base.luaenv->handle();
    base.Dispose();
    EXPECT_FALSE(env.alive());
    EXPECT_EQ(base.luaenv, nullptr);
}

}  // namespace
