// The application behaviour on the scene object "App": created by
// the boot after the hotfix stage, it starts the main-thread
// dispatcher and the main script environment, and forwards every life-cycle
// event (frame, late frame, pause and resume, quit, disable, destroy, reset,
// back key) to the script object "MainValue" for as long as the application
// runs.
#pragma once

#include <memory>
#include <optional>

#include "engine/behaviour.h"
#include "engine/frame_hurry.h"
#include "host/hotfix_param.h"

class LuaMain;
class LuaMainValue;

class App : public engine::Behaviour {
public:
    App();
    ~App() override;

    // The application behaviour, set when it starts; null once it is gone.
    static App* Instance();

    // The main script environment; null before start and after destruction.
    std::unique_ptr<LuaMain> luaMain;

    // The script object; null until the start sequence delivers it.
    std::shared_ptr<LuaMainValue> luaMainValue;

    // The hand-over parameters, set by whoever creates it (the boot) before the behaviour
    // starts (absent when there are none).
    std::optional<HotfixParam> luaParam;

    // Frame time accumulated towards the next per-second step.
    float duration = 0.0f;

    // The per-second step: the main environment's housekeeping. (The name is
    // fixed by the scripts' contract, spelling included.)
    void UpdatePreSecond();

    // Runs `task` as a resumable task on this behaviour.
    void Coroutine(engine::Task task);

    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void Reset() override;
    void OnApplicationPause(bool pause) override;
    void OnApplicationQuit() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    engine::Task RunInit();
    // Calls `call` on the script object when there is one; a failure is
    // logged and ends only this event.
    template <typename F>
    void Forward(const char* hook, F&& call);

    engine::TaskHandle initTask_;
    // Held from creation until the main script has started: its first
    // frame follows the hotfix stage at once, not at the frame rate.
    engine::FrameHurry hurry_ = engine::FrameHurry::Begin();
};
