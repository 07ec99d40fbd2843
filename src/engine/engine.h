// The engine: the scene of game objects, the player loop, the clock, key
// input, the application's settings and the web-request pump. One Engine is
// current at a time (tests make one per case; the command makes one for the
// run); the static facades (GameObject::Find, Time, Input, Application,
// PlayerPrefs, Resources, WebRequest) work on it.
//
// The frame order. Step() runs one frame, always in this order:
//   0. Events scheduled for this frame number are applied: pause/resume call
//      OnApplicationPause(true/false) on every awake behaviour; back puts the
//      Escape key down for this frame; reset calls Reset on every awake
//      behaviour; quit skips the frame and shuts down (see Shutdown).
//   1. The clock advances: frameCount += 1, deltaTime set, time += deltaTime.
//      Then the UI's input due in this frame is applied and the event system
//      sends its pointer events (engine/ui/event_system.h).
//   2. Start pending behaviours: Start on every woken, enabled behaviour that
//      has not started, in the order they were added (including behaviours
//      added by those Start calls). Then the messages sent to objects by name
//      since the last frame are delivered, in the order they were sent.
//   3. Physics steps: FixedUpdate on started behaviours as many times as whole
//      fixed steps fit in the game time accumulated (at most enough to cover
//      maximumDeltaTime).
//   4. Update on started, enabled behaviours of active objects, in the order
//      they were added. Behaviours added during the stage wait for the next frame.
//   5. Web requests and archive loads are pumped (never blocking), then tasks
//      whose wait is over are resumed, in the order they were started.
//   6. LateUpdate, as Update.
//   7. Tasks waiting for the end of the frame are resumed.
//   8. What was destroyed this frame is destroyed: OnDisable (if enabled),
//      OnDestroy (if it woke), its tasks end, children first go with it; then
//      a scene load asked for during the frame destroys every root object not
//      marked to survive scene loads.
//   9. A quit asked for during the frame shuts down.
// Between frames, Run() paces to the target frame rate in the real-time mode
// (and to fixedDelta with paceFixedDelta), except while a FrameHurry is held,
// when frames follow each other at once; web transfers keep moving while it
// waits, and while a hold (RunLimits::hold) keeps the next frame back. With reproducible host I/O
// (EngineOptions::hostIoWait), Step() first waits for the host I/O in flight
// and hands over the results other threads delivered, before stage 0.
//
// Shutdown (quit, or the end of Run): OnApplicationQuit on every awake
// behaviour, then every object is destroyed as in stage 8, then isPlaying is
// false. Destroying an Engine that has not shut down destroys its objects
// without the quit event.
#pragma once

#include "engine/application.h"
#include "engine/behaviour.h"
#include "engine/clock.h"
#include "engine/frame_hurry.h"
#include "engine/game_object.h"
#include "engine/input.h"
#include "engine/messages.h"
#include "engine/task.h"

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class Behaviour;
class DeviceProfile;
namespace ui {
class UiWorld;
}
class WebRequestHub;
class PreferenceStore;

// How Step() and Run() take the game delta.
enum class ClockMode {
    RealTime,     // measured real time, paced to the target frame rate (sleeps between frames)
    Unthrottled,  // measured real time, frames back to back
    FixedDelta,   // exactly fixedDelta seconds per frame, back to back (deterministic)
};

// Life-cycle events that can be scheduled for a frame.
enum class EngineEvent { Back, Pause, Resume, Quit, Reset };
// "back", "pause", "resume", "quit", "reset".
std::optional<EngineEvent> ParseEngineEvent(std::string_view name);

struct EngineOptions {
    std::string packagedDir;   // Application::streamingAssetsPath
    std::string dataDir;       // Application::persistentDataPath
    std::string cacheDir;      // Application::temporaryCachePath
    std::string appDataDir;    // Application::dataPath; default: the executable's directory
    std::string resourcesDir;  // built-in text resources; default: "resources" beside the executable
    bool isEditor = false;
    SystemLanguage language = SystemLanguage::English;
    std::string deviceModel;  // empty: from uname
    ClockMode clockMode = ClockMode::FixedDelta;
    double fixedDelta = 1.0 / 60.0;  // FixedDelta mode
    int targetFrameRate = -1;        // -1: 60
    // Real time; null: the steady clock. Tests may inject a ManualTimeSource.
    std::shared_ptr<RealTimeSource> realTime;
    // The simulated device (`--device FILE`); null: the default device.
    std::shared_ptr<const DeviceProfile> device;
    // The UI's screen in pixels (`--screen WxH`); 0: the device profile's
    // "screen" section, else 1080x1920.
    int screenWidth = 0;
    int screenHeight = 0;
    // Reproducible host I/O (see host_io.h): above 0, no frame begins while
    // host I/O is in flight, up to this many seconds of real time (a bound
    // hit is logged), and results from other threads reach the main thread
    // only between frames. Meant for the FixedDelta mode.
    double hostIoWait = 0.0;
    // FixedDelta frames paced in real time, one every fixedDelta seconds, for
    // a run someone watches; game time stays exactly fixedDelta per frame.
    bool paceFixedDelta = false;
};

// Bounds for Run(); unset means unbounded.
struct RunLimits {
    std::optional<std::int64_t> frames;  // stop after this many frames
    std::optional<double> seconds;       // stop once game time reaches this
    // Asked before each frame; while it answers true no frame runs (a live
    // view's pause). Run() keeps waiting between frames meanwhile, so web
    // transfers still move, and Wake() has it ask again at once. In the
    // measured clock modes the first frame after a hold takes the target
    // frame interval as its delta, not the time held.
    std::function<bool()> hold;
};

class Engine {
public:
    // Becomes the current engine. Throws std::logic_error if one exists already.
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The current engine, or null.
    static Engine* Current();
    // The current engine; throws std::logic_error when there is none.
    static Engine& Require();

    // Runs one frame with the clock mode's delta / with exactly this delta.
    // Does nothing once shut down; returns false then.
    bool Step();
    bool Step(double delta);
    // An integer here is almost surely a frame count, not a delta: refused.
    // (support::StepFrames runs N frames.)
    bool Step(int) = delete;
    // Runs frames until quit or a limit, pacing in the real-time mode, then
    // shuts down. Returns the number of frames run.
    std::int64_t Run(RunLimits limits = {});
    // Where a run driven turn by turn stands.
    struct RunProgress {
        std::int64_t frames = 0;
        std::optional<double> next;  // real time the next paced frame is due
        bool held = false;
    };
    // One turn of Run()'s loop: the wait (pacing, a hold), then a frame;
    // false, with nothing run, once the loop is over (shut down, a limit
    // reached). Run() is these turns and then Shutdown(); a host whose own
    // thread drives the frames (a Java game thread) calls them itself.
    bool RunNext(const RunLimits& limits, RunProgress& progress);

    // The graceful end (see above). Idempotent. Not from inside a frame:
    // there, use Application::Quit / RequestQuit.
    void Shutdown();
    // Quit after the current frame (or before the next one).
    void RequestQuit();
    bool quitRequested() const { return quitRequested_; }
    bool isShutDown() const { return shutDown_; }
    bool inFrame() const { return inFrame_; }

    // Schedules an event for the start of frame `frame` (1 = the first frame).
    void ScheduleEvent(std::int64_t frame, EngineEvent event);
    // Immediate forms, for tests and hosts: pause delivers OnApplicationPause now.
    void SetPaused(bool paused);
    bool paused() const { return paused_; }
    // The key goes down in the next frame run (and up in the one after).
    void PressKey(KeyCode key);
    // The key goes down in the frame now running (and up in the next one);
    // for input applied at the start of a frame.
    void PressKeyThisFrame(KeyCode key);
    // Calls Reset on every awake behaviour now.
    void ResetBehaviours();

    // Destroys every root object not marked to survive, at the end of the
    // current frame (between frames: at the end of the next one).
    void LoadScene(std::string name);
    const std::string& activeSceneName() const { return sceneName_; }

    // Ends a pacing wait between frames at once. Safe from any thread.
    void Wake();
    // Whether a FrameHurry is held now.
    bool hurried() const { return *hurries_ > 0; }

    // Clock and options.
    const EngineOptions& options() const { return options_; }
    ClockMode clockMode() const { return options_.clockMode; }
    void SetClockMode(ClockMode mode, double fixedDelta = 1.0 / 60.0);
    RealTimeSource& realTime() { return *options_.realTime; }
    double time() const { return time_; }
    double deltaTime() const { return inFixedStep_ ? fixedDeltaTime_ : deltaTime_; }
    double fixedDeltaTime() const { return fixedDeltaTime_; }
    void SetFixedDeltaTime(double seconds);
    double maximumDeltaTime() const { return maximumDeltaTime_; }
    void SetMaximumDeltaTime(double seconds) { maximumDeltaTime_ = seconds; }
    double realtimeSinceStartup();
    std::int64_t frameCount() const { return frameCount_; }
    int targetFrameRate() const { return options_.targetFrameRate; }
    void SetTargetFrameRate(int fps) { options_.targetFrameRate = fps; }
    // Seconds per frame the real-time mode paces to.
    double targetFrameInterval() const;

    // Input state for this frame.
    bool GetKeyDown(KeyCode key) const;
    bool GetKey(KeyCode key) const;
    bool GetKeyUp(KeyCode key) const;

    // Application: URLs opened, language (settable for tests).
    std::vector<std::string> openedURLs() const { return openedURLs_; }
    void RecordOpenURL(const std::string& url);
    void SetLanguage(SystemLanguage language) { options_.language = language; }

    // Messages by name: `text` for `method` of the behaviours on the active
    // object named `object`, delivered in the next frame (see the frame
    // order). A name no active object has, or a method no behaviour there
    // takes, is a warning then. Any thread, through the inbox.
    void SendMessage(std::string object, std::string method, std::string text);
    const std::shared_ptr<MessageBox>& messageBox() const { return messages_; }

    // Scene inspection.
    std::size_t objectCount() const;
    std::size_t behaviourCount() const;
    std::vector<Handle<GameObject>> rootObjects() const;

    // The simulated device's profile (the default device when none was given).
    const DeviceProfile& device() const;

    // Parts owned by the engine, created on first use.
    WebRequestHub& webRequests();
    PreferenceStore& preferences();
    ui::UiWorld& ui();

    // Internal: used by GameObject, Behaviour and the task scheduler.
    GameObject& CreateObject(std::string name);
    Handle<GameObject> FindObject(std::string_view name, bool includeInactive) const;
    void MarkDestroy(Object& object);
    void OnBehaviourAttached(Behaviour& behaviour);
    void RefreshBehaviour(Behaviour& behaviour);
    void StartTaskRecord(const std::shared_ptr<detail::TaskRecord>& record);
    void StopTaskRecord(detail::TaskRecord& record);
    void Suspend(detail::TaskRecord* record, std::coroutine_handle<> leaf, detail::TaskWait wait);
    std::int64_t WaitFrame(detail::TaskWait::Kind kind) const;
    void ReportHookException(const Behaviour& behaviour, const char* hook, const std::exception_ptr& error);

private:
    friend class FrameHurry;
    enum class Stage { Outside, Events, Start, Physics, Update, Tasks, LateUpdate, EndOfFrame, Destroy };

    void RunFrame(double delta);
    void ApplyEvent(EngineEvent event);
    void StartPending();
    void DeliverMessages();
    void PhysicsSteps();
    void ResumeTasks(bool endOfFrame);
    void ResumeRecord(const std::shared_ptr<detail::TaskRecord>& record);
    void DestroyMarked();
    void DestroyObjectNow(GameObject& object);
    void DestroyComponentNow(Component& component);
    void DestroyEverything();
    void CompactBehaviours();
    void ForEachAwakeBehaviour(const std::function<void(Behaviour&)>& fn);
    void EndBehaviour(Behaviour& behaviour);
    void FinishRecord(detail::TaskRecord& record);
    void WaitBetweenFrames(double until);
    void SettleHostIo();
    double MeasureDelta();

    EngineOptions options_;
    std::vector<std::unique_ptr<GameObject>> objects_;  // creation order; nulls compacted at destroy
    std::vector<Behaviour*> behaviours_;                // attachment order; nulls compacted
    std::vector<Behaviour*> hookLists_[3];              // those overriding Update / LateUpdate / FixedUpdate
    std::vector<Behaviour*> pendingStart_;
    std::vector<std::shared_ptr<detail::ObjectLife>> destroyQueue_;
    std::vector<std::shared_ptr<detail::TaskRecord>> tasks_;  // start order
    std::multimap<std::int64_t, EngineEvent> scheduled_;
    std::vector<std::string> openedURLs_;
    std::unique_ptr<WebRequestHub> webRequests_;
    std::unique_ptr<PreferenceStore> preferences_;
    std::unique_ptr<ui::UiWorld> ui_;
    std::shared_ptr<MessageBox> messages_ = std::make_shared<MessageBox>();
    std::string sceneName_ = "Main";
    std::optional<std::string> pendingScene_;

    Stage stage_ = Stage::Outside;
    bool inFrame_ = false;
    bool inFixedStep_ = false;
    bool quitRequested_ = false;
    bool shutDown_ = false;
    bool paused_ = false;
    bool behavioursDirty_ = false;
    bool objectsDirty_ = false;
    std::atomic<bool> wakeRequested_{false};
    std::shared_ptr<int> hurries_ = std::make_shared<int>(0);  // FrameHurry holders

    double time_ = 0.0;
    double deltaTime_ = 0.0;
    double fixedDeltaTime_ = 0.02;
    double maximumDeltaTime_ = 1.0 / 3.0;
    double fixedAccumulator_ = 0.0;
    double startReal_ = 0.0;
    double lastFrameReal_ = -1.0;
    std::int64_t frameCount_ = 0;

    // Keys: pressed for the next frame, down/held/up in this frame.
    std::vector<KeyCode> queuedKeys_;
    std::vector<KeyCode> keysDown_;
    std::vector<KeyCode> keysHeld_;
    std::vector<KeyCode> keysUp_;
};

}  // namespace engine
