// Behaviour: a component with the engine's event hooks and resumable tasks.
//
// Derive from it and override the hooks you need. When each hook runs is the
// frame order documented in engine.h; in short:
//   Awake        once, when the behaviour is added to an active object (or
//                when its object first becomes active);
//   OnEnable     after Awake and whenever it becomes enabled and active again;
//   Start        once, at the start of the first frame after it was added,
//                if it is enabled then (else at the first frame it is);
//   FixedUpdate  at each physics step; Update and LateUpdate each frame, for
//                started behaviours that are enabled on active objects;
//   OnDisable    when disabled, deactivated, or about to be destroyed;
//   OnDestroy    when destroyed (at the frame's destroy stage), if it woke;
//   Reset        when the engine resets behaviours (Engine::ResetBehaviours);
//   OnApplicationPause(true/false)  on pause and on resume;
//   OnApplicationQuit  when the application quits, before every object is
//                destroyed.
// An exception thrown out of a hook is written to the error log and the frame
// goes on.
#pragma once

#include "engine/game_object.h"
#include "engine/task.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Behaviour : public Component {
public:
    Behaviour();
    ~Behaviour() override;

    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void FixedUpdate() {}
    virtual void OnEnable() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}
    virtual void Reset() {}
    virtual void OnApplicationPause(bool /*paused*/) {}
    virtual void OnApplicationQuit() {}
    // A text sent to this behaviour's object by name (Engine::SendMessage),
    // for `method`: true when this behaviour has that method and took it.
    virtual bool OnMessage(std::string_view /*method*/, const std::string& /*text*/) { return false; }

    bool enabled() const { return enabled_; }
    // Enabling calls OnEnable, disabling OnDisable (when the object is active).
    void SetEnabled(bool enabled);
    // Enabled, and its object active in the scene.
    bool isActiveAndEnabled() const;

    // Starts a task owned by this behaviour: runs it at once up to its first
    // wait, then the player loop resumes it. An empty Task gives an empty handle.
    TaskHandle StartTask(Task task);
    // Stops one task of this behaviour (no-op for a finished one or another
    // behaviour's). A task stopping itself ends at its next wait.
    void StopTask(const TaskHandle& task);
    void StopAllTasks();
    // Tasks of this behaviour still running.
    std::size_t runningTaskCount() const;

    Handle<Behaviour> handle() { return HandleOf(*this); }

private:
    friend class Engine;
    friend class GameObject;
    // The flags come first: the update pass reads updatable_ beside the vtable
    // pointer, in the same cache line.
    bool updatable_ = false;  // started, enabled and active: cached for the update loop
    bool enabled_ = true;
    bool awake_ = false;
    bool started_ = false;
    bool onEnableCalled_ = false;             // OnEnable ran without a matching OnDisable
    std::uint8_t hooks_ = detail::kAllHooks;  // per-frame hooks this type overrides
    std::uint32_t slot_ = 0;                  // index in the engine's behaviour list
    std::uint32_t hookSlots_[3] = {0, 0, 0};  // indices in the per-hook lists
    // Started tasks; most behaviours never start one, so the list is made on
    // first use rather than carried by every behaviour.
    std::unique_ptr<std::vector<std::shared_ptr<detail::TaskRecord>>> tasks_;
    std::vector<std::shared_ptr<detail::TaskRecord>>& Tasks();
};

}  // namespace engine
