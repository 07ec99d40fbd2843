// Application paths and flags, system language, text resources, clipboard.
#include "engine/application.h"
#include "engine/clipboard.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The callback edits the options before the engine is built from them, so the values set here are
// what the static getters report. The path getters are compared with the directories the test
// engine itself made, while the data path is the executable's own directory.
TEST(Application, PathsAndFlagsComeFromTheEngineOptions) {
    support::TestEngine t([](engine::EngineOptions& o) {
        o.isEditor = true;
        o.language = engine::SystemLanguage::Japanese;
        o.deviceModel = "Test Phone";
    });
    EXPECT_EQ(engine::Application::streamingAssetsPath(), t.packagedDir());
    EXPECT_EQ(engine::Application::persistentDataPath(), t.dataDir());
    EXPECT_EQ(engine::Application::temporaryCachePath(), t.cacheDir());
    EXPECT_EQ(engine::Application::dataPath(), engine::ExecutableDirectory());
    EXPECT_TRUE(engine::Application::isEditor());
    EXPECT_TRUE(engine::Application::isPlaying());
    EXPECT_EQ(engine::Application::systemLanguage(), engine::SystemLanguage::Japanese);
    EXPECT_EQ(engine::SystemInfo::deviceModel(), "Test Phone");
    // The callback sets no frame rate, and without one the getter reads -1.
    EXPECT_EQ(engine::Application::targetFrameRate(), -1);
    engine::Application::SetTargetFrameRate(60);
    EXPECT_EQ(engine::Application::targetFrameRate(), 60);
    // The static setter reaches the running engine: 60 frames a second becomes an interval of
    // 1/60, about 0.0167 s.
    EXPECT_DOUBLE_EQ(t->targetFrameInterval(), 1.0 / 60);
}

// No TestEngine is built here, so the static calls have to cope without an engine: paths read as
// empty, flags as false, and Quit simply returns. The device model is the exception and still
// gives some text.
TEST(Application, WithoutAnEngineEverythingIsEmpty) {
    EXPECT_EQ(engine::Application::persistentDataPath(), "");
    EXPECT_FALSE(engine::Application::isPlaying());
    EXPECT_FALSE(engine::Application::isEditor());
    engine::Application::Quit();  // harmless
    EXPECT_FALSE(engine::SystemInfo::deviceModel().empty());
}

TEST(Application, OpenURLIsRecordedAndLogged) {
    support::TestEngine t;
    engine::Application::OpenURL("https://example.invalid/store");
    // The whole list is compared, so a URL left over from an earlier test would fail this as
    // surely as a missing one.
    EXPECT_EQ(engine::Application::openedURLs(), std::vector<std::string>{"https://example.invalid/store"});
    EXPECT_TRUE(t.log().Has(engine::LogLevel::Info, "OpenURL: https://example.invalid/store"));
}

// The parser takes two kinds of name, the enum's own names and locale codes, and answers nullopt
// when it recognises neither.
TEST(Application, SystemLanguageFromNames) {
    struct Case {
        const char* name;
        std::optional<engine::SystemLanguage> language;
    };
    using L = engine::SystemLanguage;
    // For Chinese the region decides the script: zh_CN gives simplified, zh-TW and zh_HK give
    // traditional, and a bare zh stays plain Chinese. Both _ and - work as separators, and the
    // spelling "Hugarian" has to map to Hungarian. "Unknown" is a recognised name with its own
    // value, unlike "Klingon", which yields nullopt.
    for (const auto& c :
         {Case{"English", L::English}, Case{"english", L::English}, Case{"ChineseSimplified", L::ChineseSimplified},
          Case{"ChineseTraditional", L::ChineseTraditional}, Case{"Hugarian", L::Hungarian},
          Case{"Unknown", L::Unknown}, Case{"en_US.UTF-8", L::English}, Case{"zh_CN.UTF-8", L::ChineseSimplified},
          Case{"zh-TW", L::ChineseTraditional}, Case{"zh_HK", L::ChineseTraditional}, Case{"zh", L::Chinese},
          Case{"ja_JP", L::Japanese}, Case{"ko", L::Korean}, Case{"pt_BR", L::Portuguese}, Case{"nb_NO", L::Norwegian},
          Case{"Klingon", std::nullopt}, Case{"", std::nullopt}, Case{"x", std::nullopt}}) {
        EXPECT_EQ(engine::ParseSystemLanguage(c.name), c.language) << c.name;
    }
    // Round trip over the values 0 to 42: the name given for a value must parse back to that same
    // value. The loop relies on Unknown being the last enumerator and on there being no gaps
    // before it.
    for (int i = 0; i <= static_cast<int>(L::Unknown); ++i) {
        auto l = static_cast<L>(i);
        EXPECT_EQ(engine::ParseSystemLanguage(engine::SystemLanguageName(l)), l);
    }
    // The numbers themselves are pinned, so inserting or reordering enumerators ahead of these
    // fails here even though the round trip above would still pass.
    EXPECT_EQ(static_cast<int>(L::English), 10);
    EXPECT_EQ(static_cast<int>(L::ChineseSimplified), 40);
    EXPECT_EQ(static_cast<int>(L::Unknown), 42);
}

// The first three variables are blanked so that LANG alone decides, whatever the machine running
// the test has set.
TEST(Application, SystemLanguageFromTheEnvironment) {
    setenv("LANGUAGE", "", 1);
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "", 1);
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(engine::SystemLanguageFromEnvironment(), engine::SystemLanguage::French);
    // The C locale names no language, so the answer is Unknown and not a guess such as English.
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(engine::SystemLanguageFromEnvironment(), engine::SystemLanguage::Unknown);
    // LANGUAGE takes precedence over LANG, which still holds C.UTF-8, and it is a list separated
    // by colons: from "de:en" the first entry wins.
    setenv("LANGUAGE", "de:en", 1);
    EXPECT_EQ(engine::SystemLanguageFromEnvironment(), engine::SystemLanguage::German);
}

TEST(Resources, TextByNameWithoutExtension) {
    // Declared before the engine so that it is destroyed after it; the folder exists for as long
    // as the engine may read from it.
    support::TempDir res;
    res.WriteFile("buildtime.txt", "20240501-1");
    res.WriteFile("nested/greeting.bytes", "hi");
    res.WriteFile("both.txt", "txt wins");
    res.WriteFile("both.json", "{}");
    support::TestEngine t([&](engine::EngineOptions& o) { o.resourcesDir = res.str(); });
    EXPECT_EQ(engine::Resources::LoadText("buildtime"), "20240501-1");
    EXPECT_EQ(engine::Resources::LoadText("nested/greeting"), "hi");
    // Two files share this base name, and the .txt one takes precedence over the .json one.
    EXPECT_EQ(engine::Resources::LoadText("both"), "txt wins");
    EXPECT_EQ(engine::Resources::LoadText("missing"), std::nullopt);
    EXPECT_EQ(engine::Resources::LoadText("buildtime.txt"), std::nullopt) << "names carry no extension";
    // A name that climbs with .. and an empty name give nullopt, the same answer as a missing
    // resource, so callers have one failure case to handle.
    EXPECT_EQ(engine::Resources::LoadText("../etc/passwd"), std::nullopt);
    EXPECT_EQ(engine::Resources::LoadText(""), std::nullopt);
}

TEST(Resources, DefaultFolderIsBesideTheExecutable) {
    support::TestEngine t;
    EXPECT_EQ(engine::Resources::directory(), engine::ExecutableDirectory() + "/resources");
#ifdef VIRELUNE_BINARY_DIR
    // The build writes the build time there; the tests run from the build directory.
    if (engine::ExecutableDirectory() == std::string(VIRELUNE_BINARY_DIR)) {
        auto text = engine::Resources::LoadText("buildtime");
        // This has to be an ASSERT: the next line dereferences the optional, which is undefined
        // when it holds nothing.
        ASSERT_TRUE(text.has_value());
        EXPECT_FALSE(text->empty());
    }
#endif
}

// No engine is created, so the clipboard has to work without one. The bytes outside ASCII must
// come back unchanged, and setting an empty text replaces the old one instead of being ignored.
TEST(Clipboard, HoldsTheLastText) {
    engine::Clipboard::SetText("copied \xE4\xB8\xAD");
    EXPECT_EQ(engine::Clipboard::GetText(), "copied \xE4\xB8\xAD");
    engine::Clipboard::SetText("");
    EXPECT_EQ(engine::Clipboard::GetText(), "");
}

}  // namespace
