// The hotfix stage from start to hand-over: the environment, the per-frame
// tick, completion and teardown, the second run, and what broken code or
// failing scripts do to it (the host must keep running in every case).
#include "hotfix/hot_fix_main.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "boot/main_behaviour.h"
#include "engine/web_request.h"
#include "hotfix/lua_hotfix.h"
#include "hotfix/script_stage_fixture.h"
#include "host/app.h"
#include "support/http_server.h"

namespace {

using stage_test::Modules;

// A hotfix main module steered by globals the test sets: it counts frames in
// `frames` and completes with `completeWith` in frame `completeAt`.
const char* kSteeredModule = R"(
frames = 0
seenName = hotfixAppName
hotfixManager = {}
function hotfixManager:Update()
    frames = frames + 1
    if failUpdate then error("update failed on purpose") end
    if completeAt == frames then
        hotfix:Complete(completeWith)
        if completeTwice then hotfix:Complete({ second = true }) end
    end
end
)";

// A main module so that the application the stage hands over to can start.
const char* kMainModule = "MainValue = { Update = function() end, LateUpdate = function() end }";

class HotFixMainTest : public stage_test::ScriptStageTest {
protected:
    void SetUp() override {
        Main::bFirst = true;
        Main::clearOldHotfix = false;
        Main::runHotfix = false;
    }

    void WriteCode(const std::string& hotfixMain) {
        WritePackaged(Modules({{"Hotfix/LuaHotfixMain", hotfixMain}, {"LuaMain", kMainModule}}));
    }

    engine::Handle<HotFixMain> StartStage(const std::string& name = "Hotfix") { return Main::StartHotfixStage(name); }

    // Steps until the stage's manager exists.
    bool StepUntilTicking(const engine::Handle<HotFixMain>& stage) {
        return engine.StepUntil([&] { return stage && stage->lua && stage->lua->hotfixManager; }, 600);
    }

    template <typename T>
    T Eval(const engine::Handle<HotFixMain>& stage, const std::string& code) {
        return stage->lua->luaenv->Eval<T>(code);
    }
    void Run(const engine::Handle<HotFixMain>& stage, const std::string& code) { stage->lua->luaenv->DoString(code); }

    engine::Handle<App> FindApp() {
        auto object = engine::GameObject::Find("App");
        return object ? object->GetComponent<App>() : engine::Handle<App>();
    }
};

TEST_F(HotFixMainTest, RunsTheMainModuleAndTicksTheManagerOncePerFrame) {
    WriteCode(kSteeredModule);
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    EXPECT_EQ(HotFixMain::Instance(), stage.get());
    EXPECT_EQ(Eval<std::string>(stage, "return seenName"), "Hotfix");
    EXPECT_EQ(Eval<std::string>(stage, "return hotfixAppName"), "Hotfix");
    EXPECT_TRUE(Eval<bool>(stage, "return hotfix.platform == 'android' and hotfix.language == 'en'"));

    int before = Eval<int>(stage, "return frames");
    engine.StepFrames(5);
    EXPECT_EQ(Eval<int>(stage, "return frames"), before + 5);
    EXPECT_TRUE(engine.log().texts(engine::LogLevel::Error).empty());
}

TEST_F(HotFixMainTest, CompleteInsideUpdateTearsTheStageDownOnTheNextFrame) {
    WriteCode(kSteeredModule);
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    Run(stage, R"(
        completeAt = frames + 1
        completeWith = { version = "11 2", updated = true, files = 3, ratio = 0.5,
                         nested = { "a", "b", deep = { x = true } }, [7] = "not a text key" })");
    auto archive = stage->lua->assetBundle;
    script::EnvHandle env = stage->lua->luaenv->handle();

    engine.StepFrames();  // Complete runs inside this frame's Update, which returns normally
    ASSERT_TRUE(stage);
    EXPECT_NE(stage->lua, nullptr);
    EXPECT_TRUE(env.alive());
    EXPECT_FALSE(FindApp());

    engine.StepFrames();  // the teardown frame
    EXPECT_FALSE(stage);  // destroyed at the end of that frame
    EXPECT_FALSE(env.alive());
    EXPECT_FALSE(archive->isLoaded());
    EXPECT_EQ(HotFixMain::Instance(), nullptr);

    auto app = FindApp();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->luaParam.has_value());
    const HotfixParam& p = *app->luaParam;
    EXPECT_EQ(p.size(), 5u);  // the integer key is not a text key
    EXPECT_EQ(p.at("version"), HotfixValue("11 2"));
    EXPECT_EQ(p.at("updated"), HotfixValue(true));
    EXPECT_EQ(p.at("files"), HotfixValue(3));
    EXPECT_EQ(p.at("ratio"), HotfixValue(0.5));
    const HotfixTable* nested = p.at("nested").AsTable();
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(*nested->Find(HotfixValue(1)), HotfixValue("a"));
    EXPECT_EQ(*nested->Find(HotfixValue(2)), HotfixValue("b"));
    EXPECT_EQ(*nested->Find(HotfixValue("deep"))->AsTable()->Find(HotfixValue("x")), HotfixValue(true));
    EXPECT_TRUE(engine.log().texts(engine::LogLevel::Error).empty());
}

TEST_F(HotFixMainTest, ARerunRequestRunsTheStageOnceMoreAsReHotfixThenTheApplication) {
    WriteCode(kSteeredModule);
    auto first = StartStage();
    ASSERT_TRUE(StepUntilTicking(first));
    Run(first, "completeAt = frames + 1; completeWith = { runHotfix = true }");
    auto firstArchive = first->lua->assetBundle;
    engine.StepFrames(2);
    EXPECT_FALSE(first);

    auto object = engine::GameObject::Find("ReHotfix");
    ASSERT_TRUE(object);
    auto second = object->GetComponent<HotFixMain>();
    ASSERT_TRUE(StepUntilTicking(second));
    EXPECT_FALSE(firstArchive->isLoaded());  // one environment holds the archive at a time
    EXPECT_EQ(HotFixMain::Instance(), second.get());
    EXPECT_EQ(Eval<std::string>(second, "return hotfixAppName"), "ReHotfix");

    // Asking again is not honoured: the application starts, told that the
    // stage ran twice.
    Run(second, "completeAt = frames + 1; completeWith = { runHotfix = true, note = 'again' }");
    engine.StepFrames(2);
    EXPECT_FALSE(second);
    auto app = FindApp();
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->luaParam.has_value());
    EXPECT_EQ(app->luaParam->at("runHotfix"), HotfixValue(true));
    EXPECT_EQ(app->luaParam->at("note"), HotfixValue("again"));
}

TEST_F(HotFixMainTest, WithoutAManagerNothingTicksButACallbackCanStillComplete) {
    engine.dir().WriteFile("data/note.txt", "from a file");
    WriteCode(R"(
        hotfix:LoadFileAsync(hotfix.persistentDataPath .. "/note.txt", function(text)
            hotfix:Complete({ text = text })
        end))");
    auto stage = StartStage();
    ASSERT_TRUE(engine.StepUntil([&] { return static_cast<bool>(FindApp()); }, 600));
    EXPECT_FALSE(stage);
    EXPECT_EQ(FindApp()->luaParam->at("text"), HotfixValue("from a file"));
}

TEST_F(HotFixMainTest, TheErrorEndingsHandOverNoParameters) {
    const char* endings[] = {
        "hotfix:ErrorVersionFile('http://127.0.0.1:1/version.txt')",
        "hotfix:ErrorLocalVersionGreaterRemote('http://127.0.0.1:1/version.txt')",
        "hotfix:Complete()",
        "hotfix:Complete(nil)",
    };
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        Main::runHotfix = false;
        if (auto old = engine::GameObject::Find("App")) engine::Object::Destroy(*old);
        engine.StepFrames();
        WriteCode(ending);
        auto stage = StartStage();
        ASSERT_TRUE(engine.StepUntil([&] { return static_cast<bool>(FindApp()); }, 600));
        EXPECT_FALSE(stage);
        EXPECT_FALSE(FindApp()->luaParam.has_value());
    }
}

TEST_F(HotFixMainTest, ASecondCompletionRequestIsIgnored) {
    WriteCode(kSteeredModule);
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    Run(stage, "completeAt = frames + 1; completeWith = { first = true }; completeTwice = true");
    engine.StepFrames(3);
    EXPECT_TRUE(WarningLogged("already completing"));
    ASSERT_TRUE(FindApp());
    EXPECT_EQ(FindApp()->luaParam->count("first"), 1u);
    EXPECT_EQ(FindApp()->luaParam->count("second"), 0u);
    EXPECT_FALSE(engine::GameObject::Find("ReHotfix"));
    // Only one hand-over happened: a single "Create App".
    auto infos = engine.log().texts(engine::LogLevel::Info);
    EXPECT_EQ(std::count(infos.begin(), infos.end(), "Create App"), 1);
}

// Values that cannot outlive the hotfix environment, or are no dictionary at
// all, fail the script's call; the stage stays and can still complete.
TEST_F(HotFixMainTest, ParametersThatCannotBeHandedOverFailTheCall) {
    WriteCode(kSteeredModule);
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    const char* bad[] = {
        "local v = {}; v.self = v",                                         // a cycle
        "local a = {}; local b = { a = a }; a.b = b; local v = { a = a }",  // a cycle further down
        "local v = { f = function() end }",                                 // a function
        "local v = { co = coroutine.create(function() end) }",              // a thread
        "local v = string.rep('x', 1 << 20)",                               // no dictionary at all
    };
    for (const char* make : bad) {
        SCOPED_TRACE(make);
        bool ok = Eval<bool>(stage, std::string(make) + "; return (pcall(hotfix.Complete, hotfix, v))");
        EXPECT_FALSE(ok);
    }
    engine.StepFrames(2);
    EXPECT_TRUE(stage);  // nothing was completed
    EXPECT_FALSE(FindApp());

    Run(stage, "hotfix:Complete({ fine = true })");
    engine.StepFrames(2);
    ASSERT_TRUE(FindApp());
    EXPECT_EQ(FindApp()->luaParam->at("fine"), HotfixValue(true));
}

// Broken code: the start-up task fails at the require, the failure is in the
// log, nothing is ticked, and the host goes on.
TEST_F(HotFixMainTest, BrokenCodeStopsTheStageButNotTheHost) {
    struct Case {
        const char* name;
        std::function<void(stage_test::ScriptStageTest&)> write;
        const char* logged;
    };
    auto archive = [](const char* module) {
        return [module](stage_test::ScriptStageTest& t) {
            t.WritePackaged(Modules({{"Hotfix/LuaHotfixMain", module}}));
        };
    };
    const Case cases[] = {
        {"archive not a zip",
         [](stage_test::ScriptStageTest& t) { t.engine.dir().WriteFile("packaged/luacode.unity3d", "not a zip"); },
         "Load AssetBundle"},
        {"archive truncated",
         [](stage_test::ScriptStageTest& t) {
             auto path = t.WritePackaged(Modules({{"Hotfix/LuaHotfixMain", kSteeredModule}}));
             auto bytes = *support::ReadFile(path);
             t.engine.dir().WriteFile("packaged/luacode.unity3d", bytes.substr(0, bytes.size() - 30));
         },
         "Load AssetBundle"},
        {"main module missing",
         [](stage_test::ScriptStageTest& t) {
             t.WritePackaged(Modules({{"Other", "return 1"}}));
         },
         "Lua Loader = Assets/LuaCode/Hotfix/LuaHotfixMain.bytes , Fail!"},
        {"syntax error", archive("hotfixManager = { Update = function( end }"), "LuaHotfixMain"},
        {"error while running", archive("error('the module refuses to load')"), "the module refuses to load"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto old = engine::GameObject::Find("Hotfix")) engine::Object::Destroy(*old);
        engine.StepFrames();
        engine.log().Clear();
        c.write(*this);
        auto stage = StartStage();
        engine.StepFrames(30);
        ASSERT_TRUE(stage);
        EXPECT_TRUE(ErrorLogged(c.logged));
        ASSERT_NE(stage->lua, nullptr);
        EXPECT_EQ(stage->lua->hotfixManager, nullptr);
        EXPECT_FALSE(FindApp());
    }
}

TEST_F(HotFixMainTest, AFailingUpdateFailsOnlyThatFrameAndSkipsItsProgressReport) {
    WriteCode(kSteeredModule);
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    int reports = 0;
    stage->DownloadAndSaveAsync = [&] { ++reports; };
    Run(stage, "failUpdate = true");
    engine.log().Clear();
    engine.StepFrames(3);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(engine.log().texts(engine::LogLevel::Error).size(), 1u);  // repeats are counted
    EXPECT_TRUE(ErrorLogged("Script error in hotfixManager:Update: "));
    EXPECT_TRUE(ErrorLogged("update failed on purpose"));

    int frames = Eval<int>(stage, "return frames");
    Run(stage, "failUpdate = false");
    engine.StepFrames(2);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(Eval<int>(stage, "return frames"), frames + 2);  // called again every frame
}

// A progress callback may start another download, which puts its own
// reporter into the slot while the old one is still running.
TEST_F(HotFixMainTest, AReporterThatReplacesTheSlotIsNotDestroyedWhileItRuns) {
    WriteCode(kSteeredModule);
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    struct Alive {
        bool* destroyed;
        ~Alive() { *destroyed = true; }
    };
    bool destroyed = false;
    bool destroyedWhileRunning = false;
    int replacementCalls = 0;
    std::shared_ptr<Alive> alive(new Alive{&destroyed});
    HotFixMain* raw = stage.get();
    stage->DownloadAndSaveAsync = [alive, raw, &destroyed, &destroyedWhileRunning, &replacementCalls] {
        raw->DownloadAndSaveAsync = [&replacementCalls] { ++replacementCalls; };
        destroyedWhileRunning = destroyed;
    };
    alive.reset();
    engine.StepFrames();
    EXPECT_FALSE(destroyedWhileRunning);
    EXPECT_TRUE(destroyed);  // gone once it has returned
    engine.StepFrames();
    EXPECT_EQ(replacementCalls, 1);
}

TEST_F(HotFixMainTest, AScriptErrorInsideACallbackIsLoggedAndTheStageGoesOn) {
    engine.dir().WriteFile("data/a.txt", "a");
    WriteCode(std::string(kSteeredModule) + R"(
        hotfix:LoadFileAsync(hotfix.persistentDataPath .. "/a.txt", function(text)
            error("callback failed: " .. text)
        end))");
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    engine.StepFrames(5);
    EXPECT_TRUE(ErrorLogged("callback failed: a"));
    Run(stage, "completeAt = frames + 1; completeWith = { after = 'error' }");
    engine.StepFrames(3);
    ASSERT_TRUE(FindApp());
    EXPECT_EQ(FindApp()->luaParam->at("after"), HotfixValue("error"));
}

// The teardown frame: the manager still runs its Update in that frame before
// the teardown, and closing the state runs finalizers. Failures of either
// must not stop the hand-over.
TEST_F(HotFixMainTest, ScriptErrorsInTheTeardownFrameDoNotStopTheHandOver) {
    WriteCode(std::string(kSteeredModule) + R"(
        setmetatable({}, { __gc = function() error("finalizer failed") end })
        keep = setmetatable({}, { __gc = function() error("finalizer of a live table failed") end }))");
    auto stage = StartStage();
    ASSERT_TRUE(StepUntilTicking(stage));
    Run(stage, "completeAt = frames + 1; completeWith = { ok = true }");
    engine.StepFrames();
    Run(stage, "failUpdate = true");  // the Update of the teardown frame fails
    engine.StepFrames();
    EXPECT_TRUE(ErrorLogged("update failed on purpose"));
    EXPECT_FALSE(stage);
    ASSERT_TRUE(FindApp());
    EXPECT_EQ(FindApp()->luaParam->at("ok"), HotfixValue(true));
    engine.StepFrames(5);  // and the application runs
}

// Downloads still running when the stage is torn down. One belongs to the
// stage and dies with it; the other was given to an object that outlives the
// stage (the shared utility behaviour), so its script callback fires after
// the state is closed: it must do nothing but say so, once. Neither may
// reach the scripts.
TEST_F(HotFixMainTest, DownloadsOutlivingTheStageNeverReachItsScripts) {
    support::HttpServer& server = Server();
    server.ServeSlow("/slow", std::string(1000, 'x'), 100, 20);
    const struct {
        const char* starter;
        bool warns;
    } cases[] = {{"hotfix:DownloadFileAsync", false}, {"CS.UnityHelper.DownloadFileAsync", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starter);
        Main::runHotfix = false;
        if (auto old = engine::GameObject::Find("App")) engine::Object::Destroy(*old);
        engine.StepFrames();
        engine.log().Clear();
        WriteCode(kSteeredModule);
        auto stage = StartStage();
        ASSERT_TRUE(StepUntilTicking(stage));
        Run(stage, std::string(c.starter) + "('" + server.url("/slow") + R"(', function(text)
                hotfix:WriteTextToFile(hotfix.persistentDataPath .. '/late.txt', text)
            end)
            hotfix:Complete({}))");
        engine.StepFrames(3);
        ASSERT_FALSE(stage);
        ASSERT_TRUE(FindApp());
        // The same slow body fetched after the script's download: once it has
        // come, the script's has too.
        auto probe = engine::WebRequest::Get(server.url("/slow"));
        auto probing = probe->Send();
        ASSERT_TRUE(engine.StepUntil([&] { return probe->isDone(); }));
        auto ignored = [&] {
            auto warnings = engine.log().texts(engine::LogLevel::Warning);
            return std::count_if(warnings.begin(), warnings.end(), [](const std::string& w) {
                return w.find("disposed script environment") != std::string::npos;
            });
        };
        if (c.warns) {
            EXPECT_TRUE(engine.StepUntil([&] { return ignored() > 0; }));
        }
        engine.StepFrames(5);
        EXPECT_FALSE(support::ReadFile(engine.dir().Path("data/late.txt")).has_value());
        EXPECT_EQ(ignored(), c.warns ? 1 : 0);
    }
}

}  // namespace
