// Code loading with the game's code key: an installed code archive runs only
// when it carries the key's signature; any other is reported on one error line
// and the packaged archive runs instead. Without a key nothing is checked.
#include "host/lua_main_base.h"

#include <gtest/gtest.h>

#include "hotfix/script_stage_fixture.h"
#include "script/code_key.h"
#include "script/code_signature.h"
#include "support/code_keys.h"

namespace {

using stage_test::Entries;
using stage_test::Modules;

const Entries kInstalled = Modules({{"Where", "return 'installed'"}, {"Other", "return 2"}});
const std::string kSignatureEntry(script::kCodeSignatureEntry);

class SignedCodeLoadingTest : public stage_test::ScriptStageTest {
protected:
    void SetUp() override { WritePackaged(Modules({{"Where", "return 'packaged'"}})); }
    void TearDown() override { GameCodeKey::Reset(); }

    // The signature of these entries under a key (what pack --sign adds).
    std::string SignatureOf(const Entries& entries, const std::string& privatePem) {
        support::TempDir tmp;
        const auto zip = *support::ReadFile(tmp.WriteZip("x.zip", entries));
        return script::SignCodeArchive(zip, script::CodeKey::PrivateFromPem(privatePem));
    }
    static Entries With(Entries entries, std::string signature) {
        entries.emplace_back(kSignatureEntry, std::move(signature));
        return entries;
    }

    // Runs InitCodePath on a fresh environment and returns what 'Where' says.
    std::string LoadAndAsk() {
        base = std::make_unique<LuaMainBase>("test");
        auto task = Runner().StartTask(base->InitCodePath());
        EXPECT_TRUE(engine.StepUntil([&] { return task.done(); }, 600));
        return base->luaenv->Eval<std::string>("return require 'Where'");
    }

    support::CodeKeyPair keys = support::MakeCodeKeyPair();
    std::unique_ptr<LuaMainBase> base;
};

TEST_F(SignedCodeLoadingTest, OnlyAnArchiveSignedWithTheKeyRunsAndEveryOtherFallsBackToThePackagedOne) {
    GameCodeKey::Use(keys.publicPem);
    const std::string signature = SignatureOf(kInstalled, keys.privatePem);
    const std::string other = SignatureOf(kInstalled, support::MakeCodeKeyPair().privatePem);
    auto changed = kInstalled;
    changed[0].second = "return 'changed'";
    auto added = kInstalled;
    added.emplace_back(stage_test::ModuleEntry("Extra"), "return 3");
    auto removed = kInstalled;
    removed.pop_back();
    auto swapped = kInstalled;
    std::swap(swapped[0], swapped[1]);
    std::string signedZip;
    {
        support::TempDir tmp;
        signedZip = *support::ReadFile(tmp.WriteZip("x.zip", With(kInstalled, signature)));
    }

    struct Case {
        const char* name;
        std::function<void()> install;
        const char* runs;    // what require 'Where' gives
        const char* reason;  // in the error line, when refused
    };
    auto zip = [this](Entries entries) { return [this, entries] { WriteInstalled(entries); }; };
    const Case cases[] = {
        {"signed and untouched", zip(With(kInstalled, signature)), "installed", nullptr},
        {"two entries swapped in the zip", zip(With(swapped, signature)), "installed", nullptr},
        {"one entry changed", zip(With(changed, signature)), "packaged", "signature does not match"},
        {"an entry added", zip(With(added, signature)), "packaged", "signature does not match"},
        {"an entry removed", zip(With(removed, signature)), "packaged", "signature does not match"},
        {"unsigned", zip(kInstalled), "packaged", "not signed"},
        {"signed with another key", zip(With(kInstalled, other)), "packaged", "signature does not match"},
        {"a signature entry of the wrong size", zip(With(kInstalled, signature.substr(1))), "packaged",
         "signature entry is 63 bytes, not 64"},
        {"a signature entry of garbage", zip(With(kInstalled, std::string(64, '\x7f'))), "packaged",
         "signature does not match"},
        {"a truncated archive",
         [&] {
             engine.dir().WriteFile("data/hotfix/assets/luacode.unity3d", signedZip.substr(0, signedZip.size() - 9));
         },
         "packaged", "not a zip archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine.log().Clear();
        c.install();
        EXPECT_EQ(LoadAndAsk(), c.runs);
        const auto errors = engine.log().texts(engine::LogLevel::Error);
        if (c.reason) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind("Code archive " + InstalledPath() + " is not used: ", 0), 0u) << errors[0];
            EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << errors[0];
            EXPECT_TRUE(InfoLogged("Code archive " + InstalledPath() + ": signature verified (2 entries)"));
        }
        base->Dispose();
    }
}

TEST_F(SignedCodeLoadingTest, WithoutAKeyAnUnsignedInstalledArchiveRunsAsBefore) {
    WriteInstalled(kInstalled);
    EXPECT_EQ(LoadAndAsk(), "installed");
    EXPECT_TRUE(engine.log().texts(engine::LogLevel::Error).empty());
    EXPECT_FALSE(InfoLogged("signature"));
}

// The check reads the file once and the archive is opened from those bytes:
// whatever is written over the file after the check is not what runs. (The
// padding puts the module beyond what a file reader would have buffered.)
TEST_F(SignedCodeLoadingTest, AFileChangedAfterItsCheckDoesNotChangeTheCodeThatRuns) {
    GameCodeKey::Use(keys.publicPem);
    std::string padding(1 << 18, '\0');
    std::uint32_t x = 1;
    for (char& c : padding) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const Entries installed = Modules({{"Where", "return 'installed'"}, {"Padding", padding}, {"Other", "return 2"}});
    WriteInstalled(With(installed, SignatureOf(installed, keys.privatePem)));
    EXPECT_EQ(LoadAndAsk(), "installed");

    support::TempDir tmp;
    const auto replacement = *support::ReadFile(
        tmp.WriteZip("r.zip", Modules({{"Padding", padding + "x"}, {"Other", "return 'swapped in'"}})));
    engine.dir().WriteFile("data/hotfix/assets/luacode.unity3d", replacement);  // the same file, rewritten
    EXPECT_EQ(base->luaenv->Eval<int>("return require 'Other'"), 2);
}

TEST_F(SignedCodeLoadingTest, TheRunsKeyReplacesTheBuildsAndABadOneIsRefused) {
    EXPECT_EQ(GameCodeKey::Current().has_value(), !GameCodeKey::BuildPem().empty());
    GameCodeKey::Use(keys.publicPem);
    ASSERT_TRUE(GameCodeKey::Current());
    EXPECT_THROW(GameCodeKey::Use(keys.privatePem), std::invalid_argument);
    EXPECT_THROW(GameCodeKey::Use("not a key"), std::invalid_argument);
    // A refused key leaves the one in use in place.
    WriteInstalled(With(kInstalled, SignatureOf(kInstalled, keys.privatePem)));
    EXPECT_EQ(LoadAndAsk(), "installed");
    GameCodeKey::Reset();
    EXPECT_EQ(GameCodeKey::Current().has_value(), !GameCodeKey::BuildPem().empty());
}

}  // namespace
