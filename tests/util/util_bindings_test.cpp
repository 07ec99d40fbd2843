// The small behaviours as scripts attach and drive them: go:AddComponent by
// class name, their fields from Lua, and what happens when the object or the
// environment that set them goes away.
#include "bindings/all_bindings.h"
#include "script/engine_bindings.h"
#include "util/delay.h"
#include "util/dont_destroy_object.h"
#include "util/helper_fix_update.h"
#include "util/helper_update.h"

#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "support/engine_steps.h"
#include "support/script_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using engine::LogLevel;
using script::LuaError;

// A host-side counter the scripts bump, so a call is seen even after the
// environment that made it is gone.
struct Probe {
    // Shared by the whole process, so the fixture has to reset it for each test.
    static inline int hits = 0;
};

// Built on first use and never deleted, so it is still there for an environment however late that
// one goes away.
const script::Registry& ProbeRegistry() {
    static script::Registry* r = [] {
        auto* reg = new script::Registry();
        reg->Class<Probe>("test.Probe", "Counts calls.").Static("Hit", "Counts one.", [] { ++Probe::hits; });
        return reg;
    }();
    return *r;
}

class SmallBehaviourBindings : public ::testing::Test {
protected:
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    // Members are initialised in the order they are declared: the classes are installed first,
    // then the engine is made, then the environment. Destruction runs the other way, so the
    // environment goes before the engine.
    SmallBehaviourBindings() : env(std::make_unique<script::LuaEnv>()) {
        Probe::hits = 0;
        // The probe sits in a registry of its own and has to be installed separately.
        env->InstallClasses(ProbeRegistry());
    }
    void Run(const std::string& code) { env->DoString(code); }
    template <typename T>
    T Eval(const std::string& code) {
        return env->Eval<T>(code);
    }
    std::string ErrorOf(const std::string& code) { return support::ScriptErrorOf(*env, code); }

    support::TestEngine engine;
    std::unique_ptr<script::LuaEnv> env;
};

TEST_F(SmallBehaviourBindings, HelperUpdateRunsItsActOncePerFrame) {
    // The scripts use globals on purpose: each Run or Eval is a chunk of its own, and a local
    // would be gone by the next one.
    Run("go = CS.engine.GameObject('ticker') n = 0 "
        "hu = go:AddComponent('HelperUpdate') hu.act = function() n = n + 1 end");
    auto object = engine::GameObject::Find("ticker");
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->GetComponent<HelperUpdate>()) << "a real behaviour on the object";
    // rawequal ignores metamethods, so this asks for the very same Lua value each time, not for a
    // second wrapper that merely compares equal.
    EXPECT_TRUE(
        Eval<bool>("return rawequal(go:GetComponent('HelperUpdate'), hu) and rawequal(hu.gameObject, go) "
                   "and hu.enabled and type(hu.act) ~= 'nil'"));
    EXPECT_TRUE(Eval<bool>("return go:GetComponent('HelperFixUpdate') == nil"));
    engine.StepFrames(5);
    EXPECT_EQ(Eval<int>("return n"), 5);

    Run("hu.enabled = false");
    engine.StepFrames(2);
    EXPECT_EQ(Eval<int>("return n"), 5) << "a disabled behaviour is not updated";
    // Enabled again in the same step that clears the act, so the unchanged count is due to the
    // missing act and not to the disabled flag.
    Run("hu.enabled = true hu.act = nil");
    engine.StepFrames(2);
    EXPECT_EQ(Eval<int>("return n"), 5) << "an unset act is skipped";
    EXPECT_TRUE(Eval<bool>("return hu.act == nil"));
}

TEST_F(SmallBehaviourBindings, HelperFixUpdateRunsItsActEachPhysicsStep) {
    // The times in this test are exact binary fractions, so the step counts can be compared
    // without a tolerance.
    engine->SetFixedDeltaTime(0.25);
    Run("go = CS.engine.GameObject('physics') steps = 0 "
        "go:AddComponent('HelperFixUpdate').act = function() steps = steps + 1 end");
    engine.StepFrames(3, 0.5);  // two whole physics steps per frame
    EXPECT_EQ(Eval<int>("return steps"), 6);
    engine.StepFrames(1, 0.125);  // half a step: none this frame
    EXPECT_EQ(Eval<int>("return steps"), 6);
    // The two halves add up to 0.25 s: unused time must carry over from one frame to the next for
    // the seventh step to run.
    engine.StepFrames(1, 0.125);
    EXPECT_EQ(Eval<int>("return steps"), 7);
}

TEST_F(SmallBehaviourBindings, DelayHidesItsTreeAtStartAndRevealsItAfterDelayTime) {
    // `default` takes the value before the script overwrites it, so both the initial value and the
    // assignment can be checked.
    Run("root = CS.engine.GameObject('root') child = CS.engine.GameObject('child') child:SetParent(root) "
        "d = root:AddComponent('Delay') default = d.delayTime d.delayTime = 0.5");
    EXPECT_DOUBLE_EQ(Eval<double>("return default"), 1.0);
    // Read through the C++ component, to show that the script's assignment reached the host field.
    EXPECT_FLOAT_EQ(engine::GameObject::Find("root")->GetComponent<Delay>()->delayTime, 0.5f);
    EXPECT_TRUE(Eval<bool>("return root.activeSelf")) << "nothing happens before the behaviour starts";

    engine.StepFrames(1, 0.125);  // starts at 0.125: the object and its child are hidden
    EXPECT_TRUE(Eval<bool>("return not root.activeSelf and not child.activeSelf"));
    engine.StepFrames(3, 0.125);  // 0.5: 0.375 s since start
    EXPECT_TRUE(Eval<bool>("return not root.activeSelf"));
    // 0.625 - 0.125 is exactly 0.5 in binary, so the reveal falls on this frame and not one later.
    engine.StepFrames(1, 0.125);  // 0.625: half a second since start
    EXPECT_TRUE(Eval<bool>("return root.activeSelf and child.activeSelf and child.activeInHierarchy"));
}

TEST_F(SmallBehaviourBindings, DontDestroyObjectKeepsItsObjectAcrossASceneLoad) {
    // Both globals go on holding their objects after the load. IsAlive accepts a destroyed one,
    // where a call such as AddComponent on it raises an error.
    Run("kept = CS.engine.GameObject('kept') kept:AddComponent('DontDestroyObject') "
        "dropped = CS.engine.GameObject('dropped')");
    engine->LoadScene("Next");
    engine.StepFrames();
    EXPECT_TRUE(Eval<bool>("return CS.engine.GameObject.IsAlive(kept) and not CS.engine.GameObject.IsAlive(dropped)"));
    EXPECT_TRUE(Eval<bool>("return kept:GetComponent('DontDestroyObject') ~= nil"));
}

TEST_F(SmallBehaviourBindings, UnknownNamesAndGoneObjectsAreLuaErrors) {
    Run("go = CS.engine.GameObject('x')");
    // The message lists every attachable class; other layers add their own,
    // so only these four are checked by name.
    for (const char* name : {"Nope", "engine.GameObject", "RunActionOnStart", ""}) {
        // The names cover one that is bound nowhere, a bound class that is no component, a
        // behaviour that scripts cannot add, and the empty string; all must give the same message.
        SCOPED_TRACE(name);
        const std::string head =
            std::string("[string \"chunk\"]:1: unknown component class '") + name + "' (scripts can add: ";
        for (const char* call : {"AddComponent", "GetComponent"}) {
            const std::string error = ErrorOf(std::string("go:") + call + "('" + name + "')");
            EXPECT_EQ(error.substr(0, head.size()), head);
            for (const char* known : {"Delay", "DontDestroyObject", "HelperFixUpdate", "HelperUpdate"})
                EXPECT_NE(error.find(known), std::string::npos) << error;
            // The closing bracket shows that the list of classes was not cut short.
            EXPECT_EQ(error.back(), ')');
        }
    }
    EXPECT_EQ(engine::GameObject::Find("x")->componentCount(), 0u) << "a failed add attaches nothing";
    EXPECT_EQ(
        ErrorOf("go:AddComponent()"),
        "[string \"chunk\"]:1: bad argument #1 to 'engine.GameObject.AddComponent' (string expected, got no value)");

    // The script keeps `go` and `hu` after the destroy, which is what lets the calls below reach
    // dead handles.
    Run("hu = go:AddComponent('HelperUpdate') CS.engine.GameObject.Destroy(go)");
    engine.StepFrames();
    EXPECT_EQ(ErrorOf("go:AddComponent('HelperUpdate')"),
              "[string \"chunk\"]:1: calling 'AddComponent' on bad self (engine.GameObject object has been destroyed)");
    EXPECT_EQ(ErrorOf("go:GetComponent('HelperUpdate')"),
              "[string \"chunk\"]:1: calling 'GetComponent' on bad self (engine.GameObject object has been destroyed)");
    // The component went with its object: its handle fails the same way.
    EXPECT_NE(ErrorOf("hu.act = function() end").find("HelperUpdate object has been destroyed"), std::string::npos);
    EXPECT_NE(ErrorOf("return hu.gameObject").find("HelperUpdate object has been destroyed"), std::string::npos);
    // tostring is the exception among these uses: on a dead handle it returns a text instead of
    // raising an error.
    EXPECT_EQ(Eval<std::string>("return tostring(hu)"), "HelperUpdate: destroyed");
}

TEST_F(SmallBehaviourBindings, AComponentRemovedAloneIsNoLongerFound) {
    Run("go = CS.engine.GameObject('x') hu = go:AddComponent('HelperUpdate')");
    // The host destroys the component alone and leaves the game object, so `go` stays usable while
    // `hu` goes dead.
    engine::Object::Destroy(engine::GameObject::Find("x")->GetComponent<HelperUpdate>());
    EXPECT_TRUE(Eval<bool>("return go:GetComponent('HelperUpdate') == nil")) << "not while it is on its way out";
    engine.StepFrames();
    EXPECT_TRUE(Eval<bool>("return go.name == 'x' and go:GetComponent('HelperUpdate') == nil"));
    EXPECT_NE(ErrorOf("return hu.enabled").find("HelperUpdate object has been destroyed"), std::string::npos);
}

TEST_F(SmallBehaviourBindings, AnActWhoseEnvironmentIsDisposedDoesNothing) {
    Run("go = CS.engine.GameObject('orphan') "
        "go:AddComponent('HelperUpdate').act = function() CS.test.Probe.Hit() end "
        "go:AddComponent('HelperFixUpdate').act = function() CS.test.Probe.Hit() end");
    engine->SetFixedDeltaTime(0.25);
    engine.StepFrames(2, 0.25);
    const int before = Probe::hits;
    // The frame time equals the fixed step of 0.25 s, so each frame brings one update and one
    // physics step: 2 + 2 = 4.
    EXPECT_EQ(before, 4) << "two frames, two physics steps";

    env->Dispose();
    auto object = engine::GameObject::Find("orphan");
    ASSERT_TRUE(object);
    // Without this check the unchanged count below could simply mean that the act had been cleared
    // and was skipped.
    ASSERT_TRUE(object->GetComponent<HelperUpdate>()->act) << "the behaviour still holds the callback";
    // Five updates and five physics steps reach the dead callbacks, ten calls in all, yet they may
    // log two warnings and no error.
    engine.StepFrames(5, 0.25);
    EXPECT_EQ(Probe::hits, before);
    EXPECT_EQ(engine.log().texts(LogLevel::Error).size(), 0u);
    // One warning for each held callback, not one per frame.
    EXPECT_EQ(engine.log().texts(LogLevel::Warning).size(), 2u);

    env.reset();  // the behaviours outlive the environment object too
    // Now the LuaEnv object itself is gone, not just disposed, so a callback must not reach back
    // into it when it is called.
    engine.StepFrames(2, 0.25);
    EXPECT_EQ(Probe::hits, before);
}

TEST_F(SmallBehaviourBindings, AComponentWhoseClassTheEnvironmentLacksIsNotLeftBehind) {
    // An environment built from a registry without the util classes knows
    // the name (another registry bound it) but cannot hand the object over.
    static script::Registry* engineOnly = [] {
        auto* r = new script::Registry();
        script::RegisterEngineBindings(*r);
        return r;
    }();
    (void)script::Registry::Global();  // the util classes are registered somewhere in the process
    // This environment runs beside the fixture's one on the same engine, which is why C++ can find
    // its object by name below.
    script::LuaEnv bare(script::LuaEnvOptions{.registry = engineOnly, .name = "bare"});
    bare.DoString("go = CS.engine.GameObject('bare')");
    try {
        bare.DoString("go:AddComponent('HelperUpdate')");
        // Reached only if the script raises nothing; without it the test would then pass with the
        // message unchecked.
        ADD_FAILURE() << "no error";
    } catch (const LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("no script binding for host type HelperUpdate"), std::string::npos)
            << e.what();
    }
    auto object = engine::GameObject::Find("bare");
    // The lookup must miss the component at once, while the count is read only after a step, which
    // gives a deferred removal time to finish.
    EXPECT_FALSE(object->GetComponent<HelperUpdate>());
    engine.StepFrames();
    EXPECT_EQ(object->componentCount(), 0u);
}

}  // namespace
