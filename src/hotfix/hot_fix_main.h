// The hotfix stage: the behaviour on the scene object "Hotfix" (or "ReHotfix"
// for the one permitted second run) that creates the hotfix script
// environment, runs "Hotfix.LuaHotfixMain", ticks the script-side manager
// every frame and, once the scripts complete, tears the stage down and hands
// their parameters to whoever started it (`onComplete`, set by the boot).
#pragma once

#include <memory>
#include <optional>

#include "engine/behaviour.h"
#include "engine/frame_hurry.h"
#include "host/hotfix_param.h"
#include "base/action.h"

class LuaHotfix;

class HotFixMain : public engine::Behaviour {
public:
    HotFixMain();
    ~HotFixMain() override;

    // The most recently started stage. It keeps naming that stage after its
    // scene object was destroyed, until the behaviour itself is gone; then it
    // is null (a late service call finds no stage instead of a dangling one).
    static HotFixMain* Instance();

    // The stage's environment; null after teardown.
    std::unique_ptr<LuaHotfix> lua;

    // What runs once the stage is torn down, with the scripts' parameters:
    // the boot decides what comes next (another run, or the application).
    // The stage never calls up into the boot itself.
    Action<std::optional<HotfixParam>> onComplete;

    // Progress reporter of the download in progress, invoked once per frame
    // after the manager's `Update`; set and cleared by
    // `HotfixMethod::DownloadAndSaveAsync`.
    Action<> DownloadAndSaveAsync;

    // Starts the completion task on this behaviour; same effect as the
    // scripts' `Complete(value)`. A stage completes once: a further request
    // is ignored with a warning (a second hand-over would start the next
    // stage twice).
    void HotfixComplete(std::optional<HotfixParam> value);

    // The completion: waits one frame, takes the environment out, destroys the
    // scene object, disposes the environment (failures swallowed), then calls
    // `onComplete(hotfixParam)`.
    engine::Task internalHotfixComplete(std::optional<HotfixParam> hotfixParam);

    void Start() override;
    void Update() override;

    // Whether the scripts asked for the stage to end.
    bool completing() const { return completing_; }

private:
    engine::Task RunInit();

    engine::TaskHandle initTask_;
    bool completing_ = false;
    // Held from creation until the scripts run, and from the completion
    // request on: the stage's start and its hand-over do not wait for paced
    // frames.
    engine::FrameHurry hurry_ = engine::FrameHurry::Begin();
};
