// The engine stand-in as scripts see it: scene objects by name (and gone
// ones failing safely), the clock, the log, the application, key input.
#include "script/engine_bindings.h"
#include "engine/application.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "support/script_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using script::LuaEnv;

// The registry is built on the first call and reused by every later test. It is held by pointer
// and not deleted, so it outlives each environment that was given its address.
const script::Registry& EngineOnly() {
    static script::Registry* r = [] {
        auto* reg = new script::Registry();
        script::RegisterEngineBindings(*reg);
        return reg;
    }();
    return *r;
}

// Members are built in declaration order and destroyed in reverse: the log capture comes first,
// and the environment goes before the engine whose objects its scripts hold. Each test gets a new
// set of the three.
class EngineBindings : public ::testing::Test {
protected:
    EngineBindings() : engine_(Options()), env_(EnvOptions()) {}
    // Static because the constructor's initializer list calls it before the members exist. The
    // three directories differ so that the path test can tell them apart, and the fixed-delta
    // clock lets a test choose the length of a frame.
    static engine::EngineOptions Options() {
        engine::EngineOptions o;
        o.packagedDir = "/pkg";
        o.dataDir = "/data";
        o.cacheDir = "/cache";
        o.clockMode = engine::ClockMode::FixedDelta;
        return o;
    }
    static script::LuaEnvOptions EnvOptions() {
        script::LuaEnvOptions o;
        o.registry = &EngineOnly();
        return o;
    }
    // Gives the text of the error the script raised, or 'no error' when it ran through.
    std::string ErrorOf(const std::string& script) { return support::ScriptErrorOf(env_, script); }
    engine::LogCapture log_;
    engine::Engine engine_;
    LuaEnv env_;
};

TEST_F(EngineBindings, ScriptsCreateFindRenameAndDeactivateSceneObjects) {
    env_.DoString("hero = CS.engine.GameObject('Hero') other = CS.engine.GameObject.Create('Other')");
    auto found = engine::GameObject::Find("Hero");
    ASSERT_TRUE(found);
    // rawequal skips any __eq metamethod, so this asks for the very same Lua value for one object,
    // not just two values that compare equal.
    EXPECT_TRUE(env_.Eval<bool>("return rawequal(CS.engine.GameObject.Find('Hero'), hero)"));
    EXPECT_EQ(env_.GetGlobal<engine::Handle<engine::GameObject>>("hero"), found);
    EXPECT_TRUE(env_.Eval<bool>("return CS.engine.GameObject.Find('Nobody') == nil"));
    env_.DoString("hero.name = 'Renamed'");
    EXPECT_EQ(found->name(), "Renamed");
    env_.DoString("hero:SetActive(false)");
    EXPECT_FALSE(found->activeSelf());
    // Find passes over inactive objects, so from here this object can be looked up by name only
    // with FindIncludingInactive.
    EXPECT_TRUE(
        env_.Eval<bool>("return CS.engine.GameObject.Find('Renamed') == nil and "
                        "rawequal(CS.engine.GameObject.FindIncludingInactive('Renamed'), hero) and "
                        "hero.activeSelf == false"));
    env_.DoString("other:SetParent(hero)");
    EXPECT_TRUE(env_.Eval<bool>("return rawequal(other.parent, hero) and #hero:GetChildren() == 1"));
    // math.type tells integers from floats, so an id pushed as a Lua float would fail here.
    EXPECT_TRUE(env_.Eval<bool>("return math.type(hero:GetInstanceID()) == 'integer'"));
}

TEST_F(EngineBindings, AnObjectThatIsGoneFailsAsALuaErrorNotACrash) {
    env_.DoString("hero = CS.engine.GameObject('Hero')");
    env_.DoString("CS.engine.GameObject.Destroy(hero)");
    // Destroy only marks the object: until the frame ends it is both pending and alive.
    EXPECT_TRUE(env_.Eval<bool>("return hero.isDestroyPending and CS.engine.GameObject.IsAlive(hero)"));
    engine_.Step();  // destroyed at the end of the frame
    EXPECT_FALSE(engine::GameObject::Find("Hero"));
    EXPECT_FALSE(env_.Eval<bool>("return CS.engine.GameObject.IsAlive(hero)"));
    EXPECT_EQ(ErrorOf("return hero.name"),
              "[string \"chunk\"]:1: calling 'name' on bad self (engine.GameObject object has been destroyed)");
    EXPECT_EQ(ErrorOf("hero:SetActive(true)"),
              "[string \"chunk\"]:1: calling 'SetActive' on bad self (engine.GameObject object has been destroyed)");
    // Unlike the member accesses above, tostring still answers for a destroyed object.
    EXPECT_EQ(env_.Eval<std::string>("return tostring(hero)"), "engine.GameObject: destroyed");
    // Destroying again, or nil, is harmless.
    EXPECT_EQ(ErrorOf("CS.engine.GameObject.Destroy(nil)"), "no error");
    // A new object at the same address is a new script value, not the gone one.
    env_.DoString("again = CS.engine.GameObject('Hero')");
    // hero is still a global here, so the old value has not been collected and could be returned
    // by mistake.
    EXPECT_TRUE(env_.Eval<bool>("return again.name == 'Hero' and not rawequal(again, hero)"));
}

TEST_F(EngineBindings, ARawPointerToAnEngineObjectTravelsAsItsHandle) {
    // A binding that hands over GameObject* still gives scripts a value that
    // knows when the object is gone.
    auto villain = engine::GameObject::Create("Villain");
    env_.SetGlobal("raw", villain.get());
    env_.SetGlobal("handle", villain);
    EXPECT_TRUE(env_.Eval<bool>("return rawequal(raw, handle) and raw.name == 'Villain'"));
    EXPECT_EQ(env_.GetGlobal<engine::GameObject*>("raw"), villain.get());
    engine::Object::Destroy(villain);
    engine_.Step();
    EXPECT_EQ(ErrorOf("return raw.name"),
              "[string \"chunk\"]:1: calling 'name' on bad self (engine.GameObject object has been destroyed)");
    // Converting back to a plain pointer must throw once the object is gone; otherwise C++ would
    // receive a dangling address.
    EXPECT_THROW(env_.GetGlobal<engine::GameObject*>("raw"), script::ConversionError);
}

TEST_F(EngineBindings, TheClockAdvancesWithTheFrames) {
    // 0.25 has an exact binary form, so 0.25 + 0.25 equals 0.5 with no rounding and the script may
    // compare with ==.
    engine_.Step(0.25);
    engine_.Step(0.25);
    EXPECT_TRUE(
        env_.Eval<bool>("local T = CS.engine.Time return T.frameCount == 2 and T.deltaTime == 0.25 and "
                        "T.time == 0.5 and T.realtimeSinceStartup >= 0"));
    env_.DoString("CS.engine.Time.targetFrameRate = 30");
    EXPECT_EQ(engine::Application::targetFrameRate(), 30);
}

TEST_F(EngineBindings, DebugLogWritesEveryValueAtItsLevel) {
    // Values are joined with tabs and a nil in the middle keeps its place; a call with no values
    // logs an empty text.
    env_.DoString(
        "CS.engine.Debug.Log('hello', 1, nil, true) CS.engine.Debug.LogWarning('careful') "
        "CS.engine.Debug.LogError('broken', 2.5) CS.engine.Debug.Log()");
    EXPECT_TRUE(log_.Has(engine::LogLevel::Info, "hello\t1\tnil\ttrue"));
    EXPECT_TRUE(log_.Has(engine::LogLevel::Warning, "careful"));
    EXPECT_TRUE(log_.Has(engine::LogLevel::Error, "broken\t2.5"));
    EXPECT_TRUE(log_.Has(engine::LogLevel::Info, ""));
    // A __tostring that fails is the script's error, raised safely.
    EXPECT_NE(ErrorOf("CS.engine.Debug.Log(setmetatable({}, { __tostring = function() error('no text') end }))")
                  .find("no text"),
              std::string::npos);
}

TEST_F(EngineBindings, TheApplicationGivesPathsFlagsAndQuit) {
    EXPECT_TRUE(
        env_.Eval<bool>("local A = CS.engine.Application return A.streamingAssetsPath == '/pkg' and "
                        "A.persistentDataPath == '/data' and A.temporaryCachePath == '/cache' and "
                        "A.isEditor == false and A.systemLanguage == 'English' and A.isPlaying"));
    env_.DoString("CS.engine.Application.OpenURL('https://example.invalid/store')");
    EXPECT_EQ(engine::Application::openedURLs().back(), "https://example.invalid/store");
    env_.DoString("CS.engine.Application.Quit()");
    EXPECT_TRUE(engine_.quitRequested());
}

TEST_F(EngineBindings, KeysAreNamedAsText) {
    engine_.PressKey(engine::KeyCode::Escape);
    // The key is pressed before the Step and queried after it, so the script looks at the frame in
    // which it went down.
    engine_.Step();
    EXPECT_TRUE(
        env_.Eval<bool>("return CS.engine.Input.GetKeyDown('Escape') and not CS.engine.Input.GetKeyDown('Space')"));
    // A misspelt key raises an error; returning false would look like a key that is simply not
    // pressed.
    EXPECT_EQ(ErrorOf("CS.engine.Input.GetKey('Hyper')"), "[string \"chunk\"]:1: unknown key name 'Hyper'");
}

}  // namespace
