// The bundled sample, run in-process from the boot to the scripts' own quit:
// the code archive the build packed from content/sample/scripts, the packaged
// content, and the update the build laid out from content/sample/update (its
// code archive signed with the sample's key) served over loopback HTTP. Also
// what the sample's update stage does when the server misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "bindings/all_bindings.h"
#include "boot/main_behaviour.h"
#include "host/app.h"
#include "script/code_key.h"
#include "script/code_signature.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "script/run_settings.h"
#include "unity_helper/unity_helper.h"
#include "support/code_keys.h"
#include "support/engine_steps.h"
#include "support/http_server.h"

namespace {

// Runs are bounded by the stepping helper's real-time limit, not by a frame
// count: downloads end when their file is flushed to disk, which takes as
// long as the disk takes, however fast frames run back to back.
constexpr int kNoFrameBound = 100000000;

namespace fs = std::filesystem;

const fs::path kSource = VIRELUNE_SOURCE_DIR;
const fs::path kBuilt = fs::path(VIRELUNE_BINARY_DIR) / "sample" / "packaged";
const fs::path kUpdate = fs::path(VIRELUNE_BINARY_DIR) / "sample" / "update";
const fs::path kSampleKey = fs::path(VIRELUNE_BINARY_DIR) / "sample" / "code-key.pub.pem";

// Each run is a fresh process for the boot.
void ResetBootFlags() {
    Main::bFirst = true;
    Main::clearOldHotfix = false;
    Main::runHotfix = false;
}

class SampleContentTest : public ::testing::Test {
protected:
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kBuilt / "luacode.unity3d") && fs::exists(kUpdate / "files.txt"))
            << "the packed sample code is missing: build the target virelune_sample first";
        ResetBoot();
        fs::copy(kBuilt, engine.packagedDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        for (const auto& entry : fs::recursive_directory_iterator(kUpdate)) {
            if (!entry.is_regular_file()) continue;
            std::string rel = fs::relative(entry.path(), kUpdate).generic_string();
            server.ServeFile("/" + rel, entry.path().string());
        }
        RunSettings::Clear();
        RunSettings::Set("update_url", server.url(""));
        RunSettings::Set("quit_after", "1");
    }
    void TearDown() override {
        RunSettings::Clear();
        GameCodeKey::Reset();
    }

    static void ResetBoot() { ResetBootFlags(); }

    // Boots and runs until the scripts ask to quit.
    bool RunToQuit() {
        engine::GameObject::Create("Main")->AddComponent<Main>();
        return engine.StepUntil([&] { return engine->quitRequested() || engine->isShutDown(); }, kNoFrameBound);
    }

    bool Info(std::string_view text) { return engine.log().Has(engine::LogLevel::Info, text); }
    std::vector<std::string> Errors() { return engine.log().texts(engine::LogLevel::Error); }

    support::HttpServer server;
    support::TestEngine engine;
};

// As ./run.sh runs it: with the key the build made, which signed the update.
TEST_F(SampleContentTest, AFirstStartInstallsTheUpdateAndTheNextFindsItInPlace) {
    GameCodeKey::Use(script::ReadWholeFile(kSampleKey));
    ASSERT_TRUE(RunToQuit());
    EXPECT_TRUE(Info("Hotfix: installed 10 2, remote 11 2"));
    EXPECT_TRUE(Info("Hotfix: downloading ui/login.unity3d 100%"));
    EXPECT_TRUE(Info("Hotfix: downloading luacode.unity3d 100%"));
    // The rerun and the main stage both run the downloaded code, checked.
    const std::string verified =
        "Code archive " + engine.dir().Path("data/hotfix/assets/luacode.unity3d") + ": signature verified";
    const auto infos = engine.log().texts(engine::LogLevel::Info);
    EXPECT_EQ(
        std::count_if(infos.begin(), infos.end(), [&](const std::string& t) { return t.rfind(verified, 0) == 0; }), 2);
    EXPECT_TRUE(Info("ReHotfix: installed 11 2, remote 11 2"));
    EXPECT_TRUE(Info("Main: hotfixParam {runHotfix=true, updated=false, version=11 2}"));
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Info, "round trip ok"));
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_EQ(support::ReadFile(engine.dir().Path("data/hotfix/version.txt")), "11 2\n");
    EXPECT_EQ(support::ReadFile(engine.dir().Path("data/hotfix/assets/ui/login.unity3d")),
              support::ReadFile(kUpdate / "assets/ui/login.unity3d"));
    EXPECT_EQ(server.requestCount("/assets/ui/login.unity3d"), 1u);
    engine->Shutdown();
    EXPECT_TRUE(Info("Main: uninit"));

    // The next start on the same device: nothing stale, nothing to download.
    engine.Restart();
    engine.log().Clear();
    ResetBoot();
    ASSERT_TRUE(RunToQuit());
    EXPECT_TRUE(Info("Hotfix: installed 11 2, remote 11 2"));
    EXPECT_TRUE(Info("Main: hotfixParam {updated=false, version=11 2}"));
    EXPECT_FALSE(engine::GameObject::Find("ReHotfix"));
    EXPECT_EQ(server.requestCount("/assets/ui/login.unity3d"), 1u);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

// Whoever can serve the update can serve an older archive the game once
// signed, with a version.txt above the installed one: the scripts install
// it, and the layer refuses it by the version signed inside it.
TEST_F(SampleContentTest, AnOlderSignedArchiveServedAgainIsRefused) {
    GameCodeKey::Use(script::ReadWholeFile(kSampleKey));
    ASSERT_TRUE(RunToQuit());
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    engine->Shutdown();

    const std::string old = engine.dir().Path("old-luacode.unity3d");
    const std::string pack = std::string(VIRELUNE_BINARY_DIR) + "/virelune pack '" +
                             (kSource / "content/sample/scripts").string() + "' -o '" + old + "' --sign '" +
                             (fs::path(VIRELUNE_BINARY_DIR) / "sample/code-key.pem").string() +
                             "' --content-version '11 1' > /dev/null";
    ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
    const std::string line =
        "luacode.unity3d " + UnityHelper::GetFileMD5(old).value() + " " + std::to_string(fs::file_size(old)) + "\n";
    server.Serve("/version.txt", "12 2");
    server.Serve("/files.txt", line + "end 1 " + UnityHelper::MD5String(line) + "\n");
    server.ServeFile("/assets/luacode.unity3d", old);

    engine.Restart();
    engine.log().Clear();
    ResetBoot();
    ASSERT_TRUE(RunToQuit());
    EXPECT_TRUE(Info("Hotfix: installed 11 2, remote 12 2"));
    EXPECT_TRUE(Info("Hotfix: downloading luacode.unity3d 100%"));
    const std::string refused = "Code archive " + engine.dir().Path("data/hotfix/assets/luacode.unity3d") +
                                " is not used: its signed content version 11 1 is older than the installed 11 2";
    EXPECT_EQ(Errors(), (std::vector<std::string>{refused, refused}));
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Info, "round trip ok"));
}

// A device whose key did not sign the update: the downloaded code is refused
// by each stage that would run it, and the packaged code runs the game.
TEST_F(SampleContentTest, AnUpdateSignedWithAnotherKeyIsRefusedAndThePackagedCodeRuns) {
    GameCodeKey::Use(support::MakeCodeKeyPair().publicPem);
    ASSERT_TRUE(RunToQuit());
    EXPECT_TRUE(Info("Hotfix: downloading luacode.unity3d 100%"));
    const std::string refused = "Code archive " + engine.dir().Path("data/hotfix/assets/luacode.unity3d") +
                                " is not used: its signature does not match (the archive was altered, or signed "
                                "with another key)";
    EXPECT_EQ(Errors(), (std::vector<std::string>{refused, refused}));
    EXPECT_TRUE(Info("ReHotfix: installed 11 2, remote 11 2"));
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Info, "round trip ok"));
}

TEST_F(SampleContentTest, TheMainScriptReactsToEveryLifeCycleEvent) {
    engine::GameObject::Create("Main")->AddComponent<Main>();
    ASSERT_TRUE(engine.StepUntil([&] { return App::Instance() && App::Instance()->luaMainValue; }, kNoFrameBound));
    engine->SetPaused(true);
    engine->SetPaused(false);
    engine->PressKey(engine::KeyCode::Escape);
    engine.StepFrames();
    engine->ResetBehaviours();
    EXPECT_TRUE(Info("Main: paused"));
    EXPECT_TRUE(Info("Main: resumed"));
    EXPECT_TRUE(Info("Main: back key"));
    EXPECT_TRUE(Info("Main: reset"));
    ASSERT_TRUE(engine.StepUntil([&] { return engine->quitRequested(); }, kNoFrameBound));
    engine->Shutdown();
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Info, "Main: quit after"));
    EXPECT_TRUE(Info("Main: uninit"));
}

// In real time, the stages hand over without waiting for paced frames: the
// hotfix scripts run before real time has moved, and the main stage's first
// frame begins at the real time the hotfix stage asked to end. The manual
// clock moves only when the loop waits for a frame's deadline.
TEST(SampleHandOverTest, NoStageWaitsForThePacedFrameOfTheNext) {
    ASSERT_TRUE(fs::exists(kBuilt / "luacode.unity3d"));
    bindings::InstallAll();
    ResetBootFlags();
    auto clock = std::make_shared<engine::ManualTimeSource>();
    support::TestEngine engine([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.realTime = clock;
    });
    fs::copy(kBuilt, engine.packagedDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    RunSettings::Clear();  // no update server: the hotfix stage ends in its first frame
    RunSettings::Set("quit_after", "1");
    std::optional<double> hotfixRan, hotfixDone, mainFirstFrame;
    const auto seen = [&](std::string_view text) { return engine.log().Contains(engine::LogLevel::Info, text); };
    engine::GameObject::Create("Main")->AddComponent<Main>();
    // The hold is asked before every frame: it notes when the next one begins.
    engine->Run({.frames = 400, .hold = [&] {
                     const double now = clock->Seconds();
                     if (!hotfixRan && seen("Hotfix: platform")) hotfixRan = now;
                     if (!hotfixDone && seen("Hotfix: done")) hotfixDone = now;
                     if (!mainFirstFrame && App::Instance() && App::Instance()->luaMainValue) mainFirstFrame = now;
                     return false;
                 }});
    RunSettings::Clear();
    ResetBootFlags();
    ASSERT_TRUE(hotfixRan && hotfixDone && mainFirstFrame) << "the sample never reached its main stage";
    EXPECT_EQ(*hotfixRan, 0.0) << "the boot waited for paced frames";
    EXPECT_EQ(*mainFirstFrame, *hotfixDone) << "the hand-over to the main stage waited for paced frames";
    EXPECT_TRUE(seen("Main: quit after")) << "the main stage ran paced afterwards, to its own quit";
    EXPECT_GT(clock->Seconds(), 0.9);
}

// The sample's update stage facing a misbehaving server: it ends the stage
// the documented way and the game starts all the same.
TEST(SampleUpdateFaultTest, EveryServerFaultStillStartsTheGame) {
    bindings::InstallAll();
    ASSERT_TRUE(fs::exists(kBuilt / "luacode.unity3d"));
    const fs::path update = kUpdate;
    struct Case {
        const char* name;
        std::function<void(support::HttpServer&)> serve;
        const char* logged;  // a log line (any level) that must appear
        const char* param;   // the main script's view of hotfixParam
    };
    auto serveManifest = [update](support::HttpServer& s) {
        s.ServeFile("/files.txt", (update / "files.txt").string());
    };
    const Case cases[] = {
        {"remote version unusable", [](support::HttpServer& s) { s.Serve("/version.txt", "\x01\x02 no numbers here"); },
         "Hotfix: the update server's version file is unusable", "Main: hotfixParam {runHotfix=true}"},
        {"installed newer than remote", [](support::HttpServer& s) { s.Serve("/version.txt", "1 1"); },
         "Hotfix: the installed content is newer than the server's", "Main: hotfixParam {runHotfix=true}"},
        {"update file missing",
         [&](support::HttpServer& s) {
             s.Serve("/version.txt", "11 2");
             serveManifest(s);
         },
         "Hotfix: download of ui/login.unity3d failed: 404 Not Found", nullptr},
        {"update file corrupt",
         [&](support::HttpServer& s) {
             s.Serve("/version.txt", "11 2");
             serveManifest(s);
             s.Serve("/assets/ui/login.unity3d", "not the file the list names");
         },
         "Hotfix: ui/login.unity3d has MD5", nullptr},
        {"server down", [](support::HttpServer&) {}, nullptr, "Main: hotfixParam {runHotfix=true}"},
        // A failed or cut transfer gives the script an empty or partial text,
        // not an error: the list's closing line is what proves it whole.
        {"file list empty",
         [](support::HttpServer& s) {
             s.Serve("/version.txt", "11 2");
             s.Serve("/files.txt", "");
         },
         "Hotfix: the update's file list is unusable: no closing line", "Main: hotfixParam {runHotfix=true}"},
        {"file list cut short",
         [&](support::HttpServer& s) {
             s.Serve("/version.txt", "11 2");
             const std::string list = support::ReadFile(update / "files.txt").value();
             s.Serve("/files.txt", list.substr(0, list.find("luacode.unity3d")));
         },
         "Hotfix: the update's file list is unusable: no closing line", "Main: hotfixParam {runHotfix=true}"},
        {"file list cut inside its closing line",
         [&](support::HttpServer& s) {
             s.Serve("/version.txt", "11 2");
             const std::string list = support::ReadFile(update / "files.txt").value();
             s.Serve("/files.txt", list.substr(0, list.size() - 6));
         },
         "Hotfix: the update's file list is unusable: its MD5 does not match", "Main: hotfixParam {runHotfix=true}"},
        {"file list missing a line",
         [&](support::HttpServer& s) {
             s.Serve("/version.txt", "11 2");
             std::string list = support::ReadFile(update / "files.txt").value();
             const auto at = list.find("ui/login.unity3d");
             list.erase(at, list.find('\n', at) + 1 - at);
             s.Serve("/files.txt", list);
         },
         "Hotfix: the update's file list is unusable: its MD5 does not match", "Main: hotfixParam {runHotfix=true}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Main::bFirst = true;
        Main::clearOldHotfix = false;
        Main::runHotfix = false;
        support::HttpServer server;
        c.serve(server);
        support::TestEngine engine;
        fs::copy(kBuilt, engine.packagedDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        RunSettings::Clear();
        RunSettings::Set("update_url", std::string(c.name) == "server down" ? "http://127.0.0.1:1" : server.url(""));
        RunSettings::Set("quit_after", "0.5");
        engine::GameObject::Create("Main")->AddComponent<Main>();
        ASSERT_TRUE(engine.StepUntil([&] { return engine->quitRequested(); }, kNoFrameBound));
        auto logged = [&](const char* text) {
            for (const auto& e : engine.log().entries())
                if (e.text.find(text) != std::string::npos) return true;
            return false;
        };
        if (c.logged) {
            EXPECT_TRUE(logged(c.logged)) << c.logged;
        }
        if (c.param) {
            EXPECT_TRUE(logged(c.param)) << c.param;
        }
        // A failed install leaves no version behind: the next start tries again.
        EXPECT_FALSE(fs::exists(engine.dir().Path("data/hotfix/version.txt")));
        // Nor does it touch what is installed: the copy the boot put there.
        EXPECT_EQ(support::ReadFile(engine.dir().Path("data/hotfix/assets/ui/login.unity3d")),
                  support::ReadFile(kBuilt / "ui/login.unity3d"));
        EXPECT_TRUE(logged("round trip ok"));
        RunSettings::Clear();
    }
}

}  // namespace
