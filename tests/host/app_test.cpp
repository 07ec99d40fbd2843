// The application behaviour and the main environment: the start sequence
// (protobuf module, "hotfixParam", "GetProtoFile", "MainValue"), every
// forwarded life-cycle event, the per-second housekeeping, and what failing
// scripts do (the host keeps running).
#include "host/app.h"

#include <gtest/gtest.h>

#include "script/script_failure.h"

#include "engine/application.h"
#include "hotfix/script_stage_fixture.h"
#include "host/lua_main.h"

namespace {

using stage_test::Modules;

// A main module that records every call it gets in the global `calls`
// ("Update", "OnApplicationPause:true", ...).
const char* kRecordingMain = R"(
calls = {}
local function record(name) calls[#calls + 1] = name end
MainValue = {}
function MainValue:Update(dt)
    if failUpdate then error("update failed on purpose") end
    record("Update"); lastDelta = dt
end
function MainValue:LateUpdate() record("LateUpdate") end
function MainValue:Reset() record("Reset") end
function MainValue:OnDisable() record("OnDisable") end
function MainValue:OnKeyBack()
    record("OnKeyBack")
    if failBack then error("back failed on purpose") end
end
function MainValue:OnApplicationPause(paused) record("OnApplicationPause:" .. tostring(paused)) end
function MainValue:OnApplicationQuit() record("OnApplicationQuit") end
function MainValue:UnInit()
    record("UnInit")
    -- The state closes right after: leave the record where the test can read it.
    if uninitFile then
        local f = io.open(uninitFile, "w"); f:write(table.concat(calls, ",")); f:close()
    end
end
function MainValue:KeyDown(v) record("KeyDown") end
)";

// Fixture for driving an App from its scripts. The usual order is WriteMain, StartApp,
// StepUntilRunning, then Lua, Calls or ClearCalls: the script helpers dereference luaMain and
// luaenv without a check, so they need an application whose environment exists. Tests mostly
// observe the host indirectly, through globals the main module leaves in its Lua state.
class AppTest : public stage_test::ScriptStageTest {
protected:
    // Packages the source as module LuaMain. With withProto false the proto.bytes entry is left
    // out, which is how a test gets a package without it.
    void WriteMain(const std::string& source, bool withProto = true) {
        auto entries = Modules({{"LuaMain", source}});
        // The length is given explicitly because the sixth byte is zero: built from the bare
        // literal, the string would stop after five bytes instead of seven.
        if (withProto) entries.emplace_back("proto.bytes", std::string("\x0a\x03\x66\x6f\x6f\x00\xff", 7));
        WritePackaged(entries);
    }

    // The parameter is set after AddComponent returns but before any frame is stepped, so it is in
    // place when the start sequence runs during later frames. The default leaves luaParam empty.
    engine::Handle<App> StartApp(std::optional<HotfixParam> param = std::nullopt) {
        auto app = engine::GameObject::Create("App")->AddComponent<App>();
        app->luaParam = std::move(param);
        return app;
    }
    // A non-null luaMainValue marks the end of a successful start. The handle is tested first, so
    // a destroyed application yields false instead of being dereferenced. Callers assert on the
    // result, since a main module that fails never sets the value.
    bool StepUntilRunning(const engine::Handle<App>& app) {
        return engine.StepUntil([&] { return app && app->luaMainValue != nullptr; }, 600);
    }
    // The reference belongs to the application's environment, so it must not be kept past the
    // destruction of the application.
    script::LuaEnv& Lua(const engine::Handle<App>& app) { return *app->luaMain->luaenv; }
    // Needs a main module that defines the global `calls`, such as kRecordingMain. Names come back
    // in call order, and an empty record gives an empty string.
    std::string Calls(const engine::Handle<App>& app) {
        return Lua(app).Eval<std::string>("return table.concat(calls, ',')");
    }
    // Replacing the table works because record() looks up the global `calls` each time it runs.
    // Were it captured in a local there, new entries would go on into the old table.
    void ClearCalls(const engine::Handle<App>& app) { Lua(app).DoString("calls = {}"); }
};

TEST_F(AppTest, StartsTheMainEnvironmentAndTheDispatcher) {
    WriteMain(kRecordingMain);
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    EXPECT_EQ(App::Instance(), app.get());
    EXPECT_TRUE(app->gameObject().survivesSceneLoad());
    EXPECT_TRUE(engine::GameObject::Find("Loom"));
    EXPECT_EQ(engine::Application::targetFrameRate(), 60);
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Warning, "Application.systemLanguage = English"));
}

// No parameter is passed here, yet the script must see an empty table rather than nil. The
// appended lines run as part of the main module, so they also show that hotfixParam is set before
// that module executes.
TEST_F(AppTest, HotfixParamIsAlwaysATable) {
    WriteMain(std::string(kRecordingMain) + R"(
        seenType = type(hotfixParam)
        seenCount = 0
        for _ in pairs(hotfixParam) do seenCount = seenCount + 1 end)");
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    EXPECT_EQ(Lua(app).Eval<std::string>("return seenType"), "table");
    EXPECT_EQ(Lua(app).Eval<int>("return seenCount"), 0);
}

TEST_F(AppTest, HandOverValuesReachTheScriptsWithTheirKinds) {
    WriteMain(kRecordingMain);
    // Mixes an integer key with a string key, so both kinds of key have to survive the conversion
    // to one Lua table.
    HotfixTable nested{{{HotfixValue(1), HotfixValue("first")}, {HotfixValue("flag"), HotfixValue(false)}}};
    HotfixParam param{{"runHotfix", true}, {"version", "11 2"}, {"files", 3}, {"big", std::int64_t{1} << 53},
                      {"ratio", 0.25},     {"nested", nested}};
    auto app = StartApp(param);
    ASSERT_TRUE(StepUntilRunning(app));
    // In Lua 3 == 3.0 holds, so math.type is needed to tell an integer from a float. Comparing
    // nested.flag with false likewise tells a stored false from a missing entry, which would be
    // nil.
    EXPECT_TRUE(Lua(app).Eval<bool>(R"(
        local p = hotfixParam
        return p.runHotfix == true and p.version == "11 2"
           and math.type(p.files) == "integer" and p.files == 3
           and p.big == (1 << 53) and p.ratio == 0.25
           and p.nested[1] == "first" and p.nested.flag == false)"));
}

// The checks sit in the main module's own body and store their results in globals, because the
// point is what exists while that body runs, not what exists afterwards.
TEST_F(AppTest, ProtobufModuleAndProtoFileAreThereBeforeTheFirstLine) {
    WriteMain(R"(
        preloaded = type(package.preload["protobuf.c"]) == "function"
        pb = require "protobuf.c"
        first = GetProtoFile()
        second = GetProtoFile()
        MainValue = {}
    )");
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    auto& lua = Lua(app);
    EXPECT_TRUE(lua.Eval<bool>("return preloaded"));
    EXPECT_TRUE(lua.Eval<bool>("return type(pb) == 'table' and type(pb.encode) == 'function'"));
    // Comparing all seven bytes covers the embedded zero and the 0xff, so a conversion that
    // stopped at the zero or treated the data as text would show up.
    EXPECT_EQ(lua.Eval<std::string>("return first"), std::string("\x0a\x03\x66\x6f\x6f\x00\xff", 7));
    EXPECT_TRUE(lua.Eval<bool>("return first == second"));
}

// If GetProtoFile were absent or raised an error, the main module would fail and StepUntilRunning
// would return false. Reaching the last check therefore means that the call returned nil.
TEST_F(AppTest, WithoutProtoBytesGetProtoFileGivesNil) {
    WriteMain("MainValue = {}; proto = GetProtoFile()", false);
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    EXPECT_TRUE(Lua(app).Eval<bool>("return proto == nil"));
}

TEST_F(AppTest, EveryEventIsForwardedOnceTheScriptObjectExists) {
    WriteMain(kRecordingMain);
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    // Frames stepped while waiting for the start may already have recorded calls, so the record is
    // emptied before exact sequences are compared.
    ClearCalls(app);

    // 0.125 is exact in binary, so it stays equal even if the frame time passes through a float on
    // its way to the script.
    engine.StepFrames(1, 0.125);
    EXPECT_EQ(Calls(app), "Update,LateUpdate");
    EXPECT_DOUBLE_EQ(Lua(app).Eval<double>("return lastDelta"), 0.125);

    ClearCalls(app);
    engine->PressKey(engine::KeyCode::Escape);
    engine.StepFrames();
    EXPECT_EQ(Calls(app), "OnKeyBack,Update,LateUpdate");
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "KeyEscape"));

    ClearCalls(app);
    // No frame is stepped before the check: pause and reset events reach the script within these
    // calls, which is why no Update appears between them.
    engine->SetPaused(true);
    engine->SetPaused(false);
    engine->ResetBehaviours();
    EXPECT_EQ(Calls(app), "OnApplicationPause:true,OnApplicationPause:false,Reset");
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, " OnApplicationPause( True )"));
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, " OnApplicationPause( False )"));

    ClearCalls(app);
    app->SetEnabled(false);
    EXPECT_EQ(Calls(app), "OnDisable");
    app->SetEnabled(true);
    engine.StepFrames();
    EXPECT_EQ(Calls(app).find("KeyDown"), std::string::npos);  // never called by the host
}

TEST_F(AppTest, QuitThenDestroyCallsUnInitAndDisposesTheEnvironment) {
    WriteMain(kRecordingMain);
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    std::string record = engine.dir().Path("uninit.txt");
    Lua(app).DoString("uninitFile = '" + record + "'");
    ClearCalls(app);
    // The archive and the environment handle are fetched while the application still exists, so
    // that their state can be queried once it is gone.
    auto archive = app->luaMain->assetBundle;
    script::EnvHandle env = app->luaMain->luaenv->handle();

    engine.engine().Shutdown();
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, " OnApplicationQuit()"));
    EXPECT_EQ(support::ReadFile(record), "OnApplicationQuit,OnDisable,UnInit");
    EXPECT_FALSE(app);
    EXPECT_FALSE(env.alive());
    EXPECT_FALSE(archive->isLoaded());
}

// The replacement keeps the recording UnInit in a local and calls it first. Its own error comes
// after the CS call, so finding that message in the log shows that the host call returned
// normally.
TEST_F(AppTest, UnInitRunsBeforeTheEnvironmentCloses) {
    WriteMain(std::string(kRecordingMain) + R"(
        local uninit = MainValue.UnInit
        function MainValue:UnInit()
            uninit(self)
            CS.RunSettings.Get("x")  -- the host is still reachable here
            error("uninit failed on purpose")
        end)");
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    script::EnvHandle env = app->luaMain->luaenv->handle();
    auto archive = app->luaMain->assetBundle;
    engine::Object::Destroy(app->gameObject());
    engine.StepFrames();
    EXPECT_FALSE(app);
    EXPECT_TRUE(ErrorLogged("uninit failed on purpose"));
    EXPECT_FALSE(env.alive());  // disposed although UnInit failed
    EXPECT_FALSE(archive->isLoaded());
    // Further frames after the teardown: anything still scheduled against the closed environment
    // would get its chance to run here.
    engine.StepFrames(3);
}

TEST_F(AppTest, EventsBeforeTheScriptObjectExistAreLoggedButDropped) {
    WriteMain(kRecordingMain);
    auto app = StartApp();
    engine->SetPaused(true);  // before the behaviour has even started
    engine->SetPaused(false);
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, " OnApplicationPause( True )"));
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, " OnApplicationPause( False )"));
    engine->PressKey(engine::KeyCode::Escape);
    engine.StepFrames();  // its Update runs while the archive is still loading
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "KeyEscape"));
    ASSERT_TRUE(StepUntilRunning(app));
    // The record is deliberately not cleared in this test. It covers everything since the module
    // loaded, so an event queued during loading and delivered late would be found.
    EXPECT_EQ(Calls(app).find("OnApplicationPause"), std::string::npos);
    EXPECT_EQ(Calls(app).find("OnKeyBack"), std::string::npos);
}

TEST_F(AppTest, AFailingForwardEndsOnlyThatEventForThatFrame) {
    WriteMain(kRecordingMain);
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));

    // A failing OnKeyBack skips that frame's Update, not its LateUpdate.
    Lua(app).DoString("failBack = true");
    ClearCalls(app);
    engine->PressKey(engine::KeyCode::Escape);
    engine.StepFrames();
    EXPECT_EQ(Calls(app), "OnKeyBack,LateUpdate");
    EXPECT_TRUE(ErrorLogged("back failed on purpose"));

    // A failing Update is called again next frame; the same error again is
    // counted, not logged, until the repeats are told.
    Lua(app).DoString("failBack = false; failUpdate = true");
    engine.StepFrames(3);
    // Two errors in total: one from OnKeyBack earlier and one for the first of three failing
    // Updates. The other two Updates are merely counted, which gives the "2 more times" after the
    // flush.
    EXPECT_EQ(engine.log().texts(engine::LogLevel::Error).size(), 2u);
    EXPECT_TRUE(ErrorLogged("Script error in MainValue:OnKeyBack: "));
    EXPECT_TRUE(ErrorLogged("Script error in MainValue:Update: "));
    FlushScriptErrorRepeats();
    EXPECT_TRUE(engine.log().Has(engine::LogLevel::Error,
                                 "Script error in MainValue:Update: the error above repeated 2 more times"));
    Lua(app).DoString("failUpdate = false");
    ClearCalls(app);
    engine.StepFrames();
    EXPECT_EQ(Calls(app), "Update,LateUpdate");
}

// The table has Update alone, so a plain frame already fails at LateUpdate, and the pause event
// fails within SetPaused itself.
TEST_F(AppTest, AMissingFunctionFailsThatCallByName) {
    WriteMain("MainValue = { Update = function() end }");
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    engine.StepFrames();
    EXPECT_TRUE(ErrorLogged("no such function LateUpdate"));
    engine->SetPaused(true);
    EXPECT_TRUE(ErrorLogged("no such function OnApplicationPause"));
}

TEST_F(AppTest, BrokenMainCodeLeavesTheApplicationForwardingNothing) {
    struct Case {
        const char* name;
        std::string source;  // empty: the module is missing
        const char* logged;
    };
    const Case cases[] = {
        {"missing module", "", "Lua Loader = Assets/LuaCode/LuaMain.bytes , Fail!"},
        {"syntax error", "MainValue = {", "LuaMain"},
        {"error while running", "error('main refuses to start')", "main refuses to start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's application is destroyed and a frame stepped before the log is
        // cleared, so messages from its teardown cannot satisfy the next case.
        if (auto old = engine::GameObject::Find("App")) engine::Object::Destroy(*old);
        engine.StepFrames();
        engine.log().Clear();
        // A valid package holding a different module, so that what fails is the lookup of LuaMain
        // and not the loading of the archive.
        if (c.source.empty()) WritePackaged(Modules({{"Other", "return 1"}}));
        else WriteMain(c.source);
        auto app = StartApp();
        // A fixed number of frames, since luaMainValue stays null in these cases and
        // StepUntilRunning would have nothing to wait for.
        engine.StepFrames(30);
        ASSERT_TRUE(app);
        EXPECT_TRUE(ErrorLogged(c.logged));
        EXPECT_EQ(app->luaMainValue, nullptr);
        engine->PressKey(engine::KeyCode::Escape);
        engine.StepFrames();
        EXPECT_TRUE(engine.log().Has(engine::LogLevel::Info, "KeyEscape"));
    }
}

TEST_F(AppTest, WithoutMainValueTheCallbackStillRunsWithNone) {
    WriteMain("ranMain = true");
    LuaMain main;
    // Three states are told apart: unset means the callback did not run, false that it got an
    // object, true that it got null.
    std::optional<bool> receivedNone;
    auto task = Runner().StartTask(
        main.InitLuaEnv(std::nullopt, [&](std::shared_ptr<LuaMainValue> v) { receivedNone = (v == nullptr); }));
    ASSERT_TRUE(engine.StepUntil([&] { return task.done(); }, 600));
    EXPECT_EQ(receivedNone, true);
    EXPECT_TRUE(main.luaenv->Eval<bool>("return ranMain"));
    // No App owns this LuaMain, so the test disposes of it itself.
    main.Dispose();
}

// Housekeeping runs once the accumulated frame time passes one second
// (strictly), at most once per frame, with the remainder carried.
TEST_F(AppTest, PerSecondHousekeepingFollowsTheAccumulatedFrameTime) {
    WriteMain(kRecordingMain);
    // Raises the limit on a single frame's time above the 3.5 second step used below, which must
    // arrive whole for the remainders to come out as expected.
    engine->SetMaximumDeltaTime(10.0);
    auto app = StartApp();
    ASSERT_TRUE(StepUntilRunning(app));
    app->duration = 0.0f;
    std::vector<float> seen;
    for (int i = 0; i < 9; ++i) {
        engine.StepFrames(1, 0.25);
        seen.push_back(app->duration);
    }
    // 0.25 0.5 0.75 1.0 (not past 1) 1.25 -> 0.25, then every fourth frame.
    const std::vector<float> expected = {0.25f, 0.5f, 0.75f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.25f};
    EXPECT_EQ(seen, expected);

    app->duration = 0.0f;
    // One long frame takes off a single second: 3.5 becomes 2.5. The zero-length frames that
    // follow still drain the carry, to 1.5 and then 0.5, where it stays because it no longer
    // exceeds one.
    engine.StepFrames(1, 3.5);
    EXPECT_FLOAT_EQ(app->duration, 2.5f);
    engine.StepFrames(1, 0.0);
    EXPECT_FLOAT_EQ(app->duration, 1.5f);
    engine.StepFrames(1, 0.0);
    EXPECT_FLOAT_EQ(app->duration, 0.5f);
    engine.StepFrames(1, 0.0);
    EXPECT_FLOAT_EQ(app->duration, 0.5f);
}

}  // namespace
