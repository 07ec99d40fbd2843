// The player loop and the scene it runs.
//
// Design note: the scene keeps flat lists in creation order: game objects,
// behaviours, and per hook (Update, LateUpdate, FixedUpdate) the behaviours
// whose type overrides it, so a frame is a few linear passes that make no
// call for a hook nobody wrote. Entries
// are only nulled while a frame runs (destruction happens at stage 8) and the
// lists are compacted after the destroy stage; passes index by position, so
// hooks may add objects freely. Each behaviour caches whether it is due for
// Update (started, enabled, active) so the hottest pass reads one flag.
//
// Tasks are kept in one list in start order. A task's record points at the
// innermost suspended coroutine (a task may await a child task) and at what it
// waits for; the loop resumes it when the wait is over. Coroutine frames are
// destroyed only while suspended.
#include "engine/engine.h"

#include "engine/behaviour.h"
#include "engine/device_profile.h"
#include "engine/host_io.h"
#include "engine/log.h"
#include "engine/player_prefs.h"
#include "engine/resources.h"
#include "engine/ui/ui_world.h"
#include "engine/web_request.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace engine {

namespace {

// The one engine of the process. The constructor refuses a second while this is set.
Engine* g_current = nullptr;

// Runs one hook and turns an exception into a log entry, so a failing behaviour does not keep the
// rest of a pass from running.
template <typename F>
void CallHook(Engine& engine, Behaviour& b, const char* hook, F&& f) {
    try {
        f();
    } catch (...) {
        engine.ReportHookException(b, hook, std::current_exception());
    }
}

// Rethrowing is how the content of an exception_ptr is reached. The pointer must not be null.
std::string ExceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Absorbs rounding in summed times: ten frames of 0.1 add up to 0.9999999999999999, and a wait
// until 1.0 would otherwise come a frame late.
constexpr double kTimeEpsilon = 1e-9;

// AlreadyLogged ends a hook or a task like other exceptions, but its text is not logged a second
// time.
bool IsLogged(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AlreadyLogged&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::optional<EngineEvent> ParseEngineEvent(std::string_view name) {
    if (name == "back") return EngineEvent::Back;
    if (name == "pause") return EngineEvent::Pause;
    if (name == "resume") return EngineEvent::Resume;
    if (name == "quit") return EngineEvent::Quit;
    if (name == "reset") return EngineEvent::Reset;
    return std::nullopt;
}

Engine::Engine(EngineOptions options) : options_(std::move(options)) {
    // The destructor does not run for a constructor that throws, so the existing engine keeps its
    // place in g_current.
    if (g_current) throw std::logic_error("an engine exists already");
    if (!options_.realTime) options_.realTime = std::make_shared<SteadyTimeSource>();
    if (options_.appDataDir.empty()) options_.appDataDir = ExecutableDirectory();
    if (options_.resourcesDir.empty()) options_.resourcesDir = Resources::DefaultDirectory();
    // The zero of realtimeSinceStartup, and the point the first measured delta counts from.
    startReal_ = options_.realTime->Seconds();
    webRequests_ = std::make_unique<WebRequestHub>();
    if (options_.hostIoWait > 0) HostIo::SetReproducible(true);
    g_current = this;
}

Engine::~Engine() {
    // An engine dropped without Shutdown still runs OnDisable and OnDestroy, but not
    // OnApplicationQuit.
    if (!shutDown_) DestroyEverything();
    shutDown_ = true;
    tasks_.clear();
    if (options_.hostIoWait > 0) {
        HostIo::SetReproducible(false);
        HostIo::FinishDelivered();
    }
    webRequests_.reset();
    preferences_.reset();
    ui_.reset();
    // Cleared last, so code run by the teardown above can still reach the engine through Current.
    g_current = nullptr;
}

Engine* Engine::Current() { return g_current; }

Engine& Engine::Require() {
    if (!g_current) throw std::logic_error("no engine is running");
    return *g_current;
}

// ---- frames ----------------------------------------------------------------

double Engine::MeasureDelta() {
    double now = options_.realTime->Seconds();
    // A negative lastFrameReal_ means no frame has run yet.
    double delta = lastFrameReal_ < 0 ? now - startReal_ : now - lastFrameReal_;
    // With a maximum of 0.25, a stall of 3 seconds counts as 0.25; a clock that was set back
    // counts as 0.
    return std::clamp(delta, 0.0, maximumDeltaTime_);
}

bool Engine::Step() {
    if (shutDown_) return false;
    double delta = options_.clockMode == ClockMode::FixedDelta ? options_.fixedDelta : MeasureDelta();
    return Step(delta);
}

// Returns whether a frame ran. A call from inside a frame does nothing, so hooks cannot nest
// frames. A quit requested beforehand shuts down without a frame; one requested during the frame
// lets it finish first, and the result is still true.
bool Engine::Step(double delta) {
    if (shutDown_ || inFrame_) return false;
    if (quitRequested_) {
        Shutdown();
        return false;
    }
    // Comes before the events, so that what finished I/O delivers is in place before a hook of
    // this frame runs.
    if (options_.hostIoWait > 0) SettleHostIo();
    // Stage 0: events scheduled for the frame about to run.
    std::int64_t frame = frameCount_ + 1;
    // Takes events due for this frame and those whose frame has passed. Each is erased before it
    // is applied, because the hooks it calls may schedule more.
    while (!scheduled_.empty() && scheduled_.begin()->first <= frame) {
        EngineEvent ev = scheduled_.begin()->second;
        scheduled_.erase(scheduled_.begin());
        ApplyEvent(ev);
        // A quit drops the events still waiting as well as the frame itself.
        if (quitRequested_) {
            Shutdown();
            return false;
        }
    }
    RunFrame(delta);
    if (quitRequested_) Shutdown();
    return true;
}

void Engine::ApplyEvent(EngineEvent event) {
    switch (event) {
        case EngineEvent::Back:
            // Queued now and taken up by the RunFrame that follows, so the frame the event was
            // scheduled for sees the key go down.
            PressKey(KeyCode::Escape);
            break;
        case EngineEvent::Pause:
            SetPaused(true);
            break;
        case EngineEvent::Resume:
            SetPaused(false);
            break;
        case EngineEvent::Reset:
            ResetBehaviours();
            break;
        case EngineEvent::Quit:
            RequestQuit();
            break;
    }
}

void Engine::RunFrame(double delta) {
    inFrame_ = true;
    // Taken at the start of the frame, so the next measured delta includes the time this frame's
    // own hooks use.
    lastFrameReal_ = options_.realTime->Seconds();

    // Keys pressed for this frame go down; those down last frame go up.
    // Most frames have none of either, and skip the copies.
    if (!keysHeld_.empty() || !keysUp_.empty() || !queuedKeys_.empty()) {
        // A key lasts one frame unless pressed again: queued before frame 5, it is down and held
        // in 5, up in 6 and gone in 7. The keysUp_ test above is what lets frame 7 clear it.
        keysUp_ = keysHeld_;
        keysDown_ = std::move(queuedKeys_);
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        queuedKeys_.clear();
        keysHeld_ = keysDown_;
        // A key pressed in two frames running stays held and must not also count as released.
        keysUp_.erase(std::remove_if(keysUp_.begin(), keysUp_.end(),
                                     [&](KeyCode k) {
                                         return std::find(keysHeld_.begin(), keysHeld_.end(), k) != keysHeld_.end();
                                     }),
                      keysUp_.end());
    }

    // Stage 1: the clock.
    ++frameCount_;
    // A delta passed in by a caller is not capped at maximumDeltaTime_ as a measured one is; a
    // negative one counts as zero, so no frame moves time_ back.
    deltaTime_ = std::max(0.0, delta);
    time_ += deltaTime_;
    if (ui_) ui_->BeginFrame();

    stage_ = Stage::Start;
    // Start runs before the messages, so an enabled behaviour has started by the time it gets one.
    StartPending();
    DeliverMessages();

    stage_ = Stage::Physics;
    PhysicsSteps();

    stage_ = Stage::Update;
    const auto& updates = hookLists_[0];
    // A behaviour attached during this pass has not had Start, so it could not be due anyway; n
    // leaves it out of the loop.
    for (std::size_t i = 0, n = updates.size(); i < n; ++i) {
        Behaviour* b = updates[i];
        // Read at each turn, so a behaviour that an earlier Update disabled is skipped in the same
        // pass.
        if (b && b->updatable_) {
            try {
                b->Update();
            } catch (...) {
                ReportHookException(*b, "Update", std::current_exception());
            }
        }
    }

    stage_ = Stage::Tasks;
    // Pumped before the tasks, so a condition that looks at a transfer can see this frame's
    // progress without waiting another frame.
    webRequests_->Pump();
    ResumeTasks(false);

    stage_ = Stage::LateUpdate;
    const auto& lates = hookLists_[1];
    for (std::size_t i = 0, n = lates.size(); i < n; ++i) {
        Behaviour* b = lates[i];
        if (b && b->updatable_) {
            try {
                b->LateUpdate();
            } catch (...) {
                ReportHookException(*b, "LateUpdate", std::current_exception());
            }
        }
    }

    stage_ = Stage::EndOfFrame;
    // The second pass of the frame looks at end-of-frame waits alone; the first one leaves those
    // untouched.
    ResumeTasks(true);

    stage_ = Stage::Destroy;
    DestroyMarked();
    if (pendingScene_) {
        // Moved out before the hooks run: a LoadScene called from OnDestroy then sets a new
        // pending scene, which is handled at the end of the next frame.
        std::string scene = std::move(*pendingScene_);
        pendingScene_.reset();
        // The survival flag is read on root objects alone, since children go or stay with their
        // root.
        for (auto& o : objects_)
            if (o && !o->parent_ && !o->survivesSceneLoad_) MarkDestroy(*o);
        DestroyMarked();
        // Changed after the old objects are gone, so their OnDestroy hooks still see the old scene
        // name.
        sceneName_ = std::move(scene);
    }
    CompactBehaviours();

    stage_ = Stage::Outside;
    inFrame_ = false;
}

// Starts the behaviours that are awake and enabled; a disabled one keeps its place in the list
// until it is enabled. The size is read at each turn, so a behaviour woken by another's Start is
// started in this same pass.
void Engine::StartPending() {
    for (std::size_t i = 0; i < pendingStart_.size(); ++i) {
        Behaviour* b = pendingStart_[i];
        if (!b) continue;
        if (b->started_) {
            pendingStart_[i] = nullptr;
            continue;
        }
        if (b->awake_ && b->onEnableCalled_) {
            pendingStart_[i] = nullptr;
            // Set before the call, so a Start that throws is not tried again, and a refresh made
            // from within Start sees the behaviour as started.
            b->started_ = true;
            b->updatable_ = b->onEnableCalled_;
            CallHook(*this, *b, "Start", [&] { b->Start(); });
        }
    }
    pendingStart_.erase(std::remove(pendingStart_.begin(), pendingStart_.end(), nullptr), pendingStart_.end());
}

void Engine::PhysicsSteps() {
    if (fixedDeltaTime_ <= 0) return;
    fixedAccumulator_ += deltaTime_;
    // The cap covers the longest measured frame, rounded up: a maximum of 0.33 with steps of 0.02
    // gives 16.5, so 17 steps. The epsilon keeps a ratio that rounds just above a whole number
    // from adding a step.
    int maxSteps = std::max(1, static_cast<int>(std::ceil(maximumDeltaTime_ / fixedDeltaTime_ - kTimeEpsilon)));
    int steps = 0;
    inFixedStep_ = true;
    // With steps of 0.02 and frames of 0.05, the first frame runs 2 steps and keeps 0.01; the next
    // has 0.06 and runs 3.
    while (fixedAccumulator_ + kTimeEpsilon >= fixedDeltaTime_ && steps < maxSteps) {
        fixedAccumulator_ -= fixedDeltaTime_;
        ++steps;
        const auto& fixed = hookLists_[2];
        for (std::size_t i = 0, n = fixed.size(); i < n; ++i) {
            Behaviour* b = fixed[i];
            if (b && b->updatable_) CallHook(*this, *b, "FixedUpdate", [&] { b->FixedUpdate(); });
        }
    }
    inFixedStep_ = false;
    // A stall does not carry a backlog of steps into later frames.
    if (steps == maxSteps && fixedAccumulator_ >= fixedDeltaTime_) fixedAccumulator_ = 0;
    // The epsilon lets a step begin a hair early, which can leave a tiny negative remainder.
    if (fixedAccumulator_ < 0) fixedAccumulator_ = 0;
}

// ---- tasks -----------------------------------------------------------------

void Engine::ResumeTasks(bool endOfFrame) {
    using Kind = detail::TaskWait::Kind;
    // Read once, so real-time waits in this pass are judged by the same instant.
    double realNow = realtimeSinceStartup();
    // A task started during the pass has already run to its first wait; n leaves it for a later
    // pass.
    for (std::size_t i = 0, n = tasks_.size(); i < n; ++i) {
        // A copy rather than a reference: a resumed task may start others, and the growing list
        // would move its elements.
        std::shared_ptr<detail::TaskRecord> r = tasks_[i];
        if (!r->root || r->running || r->finished || r->stopRequested) continue;
        const detail::TaskWait& w = r->wait;
        bool ready = false;
        if (endOfFrame) {
            // Waits taken during this very pass carry the next frame's number and so are not
            // resumed again here.
            ready = w.kind == Kind::EndOfFrame && frameCount_ >= w.frame;
        } else {
            switch (w.kind) {
                case Kind::None:
                    ready = true;
                    break;
                case Kind::NextFrame:
                    // The wait holds the frame it was taken in. Taken in the Update of frame 7, it
                    // is not due in the Tasks stage of 7, but is in that of 8.
                    ready = frameCount_ > w.frame;
                    break;
                case Kind::EndOfFrame:
                    ready = false;
                    break;
                case Kind::GameTime:
                    ready = time_ + kTimeEpsilon >= w.until;
                    break;
                case Kind::RealTime:
                    ready = realNow + kTimeEpsilon >= w.until;
                    break;
                case Kind::Condition:
                    try {
                        // A condition wait without a function counts as met.
                        ready = !w.ready || w.ready();
                    } catch (...) {
                        // A failing condition ends its task like an exception in the body.
                        r->error = std::current_exception();
                        r->finished = true;
                        FinishRecord(*r);
                        continue;
                    }
                    break;
            }
        }
        if (ready) ResumeRecord(r);
    }
    // Ended records are dropped after the loop, since removing one inside it would shift the
    // positions still to be visited.
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& r) { return !r->root; }), tasks_.end());
}

void Engine::ResumeRecord(const std::shared_ptr<detail::TaskRecord>& r) {
    // Copied first, because a coroutine that suspends again overwrites the record's leaf through
    // Suspend.
    std::coroutine_handle<> leaf = r->leaf;
    // Must be cleared before resuming; cleared afterwards, it would wipe out the wait the task has
    // just taken.
    r->wait = {};
    // While this is set, StopTaskRecord only leaves a request, which is honoured below once
    // control is back and the frame may be destroyed.
    r->running = true;
    leaf.resume();
    r->running = false;
    if (r->finished || r->stopRequested) FinishRecord(*r);
}

// Ends a record for good: logs an uncaught exception, destroys the frame,
// forgets the record in its owner.
void Engine::FinishRecord(detail::TaskRecord& r) {
    // An exception that was logged where it arose ends the task silently.
    if (r.error && IsLogged(r.error)) r.error = nullptr;
    if (r.error) {
        std::string who = r.owner ? r.owner->name() : std::string("(destroyed)");
        LogError("Exception in a task of \"" + who + "\": " + ExceptionText(r.error));
        r.error = nullptr;
    }
    if (r.root) {
        auto root = r.root;
        // Cleared before the frame is destroyed: destructors of the coroutine's locals may stop
        // this same task, and StopTaskRecord then finds no root and returns.
        r.root = {};
        root.destroy();
    }
    r.stopRequested = true;
    if (Behaviour* owner = r.owner) {
        r.owner = nullptr;
        auto& list = owner->Tasks();
        // This may drop a reference to the record, so nothing touches r afterwards.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &r; }), list.end());
    }
}

// Runs the task inside the caller up to its first wait, rather than in the next Tasks stage. The
// record is listed first, so tasks started by this one come after it in the list.
void Engine::StartTaskRecord(const std::shared_ptr<detail::TaskRecord>& record) {
    tasks_.push_back(record);
    ResumeRecord(record);
}

void Engine::StopTaskRecord(detail::TaskRecord& record) {
    // A task that has already ended has no root, so stopping it again does nothing.
    if (!record.root) return;
    if (record.running) {
        record.stopRequested = true;  // ends once it suspends
        return;
    }
    FinishRecord(record);
}

void Engine::Suspend(detail::TaskRecord* record, std::coroutine_handle<> leaf, detail::TaskWait wait) {
    if (!record) throw std::logic_error("engine waits can only be awaited inside a started engine::Task");
    record->leaf = leaf;
    record->wait = std::move(wait);
}

std::int64_t Engine::WaitFrame(detail::TaskWait::Kind kind) const {
    if (kind == detail::TaskWait::Kind::EndOfFrame) {
        // Taken in the Update of frame 7, an end-of-frame wait is due in frame 7. Taken in the
        // EndOfFrame stage or later, or between frames, it is due in frame 8, as the pass for 7
        // has begun or is over.
        bool thisFrame = inFrame_ && stage_ != Stage::EndOfFrame && stage_ != Stage::Destroy;
        return thisFrame ? frameCount_ : frameCount_ + 1;
    }
    return frameCount_;
}

namespace detail {
void SuspendOn(TaskRecord* record, std::coroutine_handle<> leaf, TaskWait wait) {
    Engine::Require().Suspend(record, leaf, std::move(wait));
}
std::int64_t CurrentFrameForWaits(TaskWait::Kind kind) {
    Engine* e = Engine::Current();
    // With no engine the answer is 0 rather than an exception; SuspendOn is the one that throws
    // then, through Require.
    return e ? e->WaitFrame(kind) : 0;
}
double CurrentGameTime() {
    Engine* e = Engine::Current();
    return e ? e->time() : 0.0;
}
double CurrentRealTime() {
    Engine* e = Engine::Current();
    return e ? e->realtimeSinceStartup() : 0.0;
}
}  // namespace detail

// ---- behaviours ------------------------------------------------------------

void Engine::OnBehaviourAttached(Behaviour& b) {
    // The slots record where the behaviour sits in each list, so EndBehaviour can null its entries
    // without a search. CompactBehaviours renumbers them when the lists shrink.
    b.slot_ = static_cast<std::uint32_t>(behaviours_.size());
    behaviours_.push_back(&b);
    for (unsigned k = 0; k < 3; ++k) {
        // Bit k stands for hookLists_[k]: 0 is Update, 1 is LateUpdate and 2 is FixedUpdate.
        if (b.hooks_ & (1u << k)) {
            b.hookSlots_[k] = static_cast<std::uint32_t>(hookLists_[k].size());
            hookLists_[k].push_back(&b);
        }
    }
    // Comes last because Awake runs inside it and may attach further behaviours, whose entries
    // then follow this one's.
    RefreshBehaviour(b);
}

// Brings a behaviour's woken/enabled state in line with its flags and its
// object's activity, running Awake, OnEnable or OnDisable as needed.
void Engine::RefreshBehaviour(Behaviour& b) {
    bool active = b.gameObject().activeInHierarchy();
    if (active && !b.awake_) {
        // Set before the call, so a refresh triggered from within Awake does not run Awake twice.
        b.awake_ = true;
        // Queued before Awake runs, so behaviours woken from inside it have their Start after this
        // one's.
        pendingStart_.push_back(&b);
        CallHook(*this, b, "Awake", [&] { b.Awake(); });
        // Awake may have switched its own object off, in which case OnEnable must not follow.
        active = b.gameObject().activeInHierarchy();
    }
    bool shouldBeEnabled = active && b.enabled_ && b.awake_;
    if (shouldBeEnabled && !b.onEnableCalled_) {
        // This flag pairs the hooks: OnDisable runs only after an OnEnable. It changes before the
        // call so that a nested refresh does not repeat the hook.
        b.onEnableCalled_ = true;
        CallHook(*this, b, "OnEnable", [&] { b.OnEnable(); });
    } else if (!shouldBeEnabled && b.onEnableCalled_) {
        b.onEnableCalled_ = false;
        CallHook(*this, b, "OnDisable", [&] { b.OnDisable(); });
    }
    // Stays false until StartPending has run Start, even for an enabled behaviour.
    b.updatable_ = b.started_ && b.onEnableCalled_;
}

// Behaviours added by the hooks of this pass wait for the next event: a hook
// that makes a behaviour of its own kind must not keep the pass going forever.
void Engine::ForEachAwakeBehaviour(const std::function<void(Behaviour&)>& fn) {
    for (std::size_t i = 0, n = behaviours_.size(); i < n; ++i) {
        Behaviour* b = behaviours_[i];
        // Disabling does not clear awake_, so a disabled behaviour still hears pause, reset and
        // quit.
        if (b && b->awake_) fn(*b);
    }
}

// The message waits for the next frame, where it is delivered after the Start hooks. Waking the
// loop keeps a pacing sleep from holding it up.
void Engine::SendMessage(std::string object, std::string method, std::string text) {
    messages_->Post({std::move(object), std::move(method), std::move(text)});
    Wake();
}

void Engine::DeliverMessages() {
    for (auto& m : messages_->Take()) {
        // Among active objects of the same name, the one created first gets the message.
        auto object = FindObject(m.object, false);
        if (!object) {
            LogWarning("SendMessage " + m.method + ": no active object \"" + m.object + "\"");
            continue;
        }
        bool taken = false;
        for (auto& b : object->GetComponents<Behaviour>()) {
            if (!b || !b->awake_) continue;
            // Each awake behaviour on the object is offered the message, even after another has
            // taken it. A hook that throws leaves this false and counts as not taking it.
            bool took = false;
            CallHook(*this, *b, "OnMessage", [&] { took = b->OnMessage(m.method, m.text); });
            taken = taken || took;
        }
        if (!taken) LogWarning("SendMessage " + m.method + " has no receiver on \"" + m.object + "\"");
    }
}

void Engine::ReportHookException(const Behaviour& b, const char* hook, const std::exception_ptr& error) {
    if (IsLogged(error)) return;
    LogError(std::string("Exception in ") + hook + " of \"" + b.name() + "\": " + ExceptionText(error));
}

void Engine::SetPaused(bool paused) {
    // Repeated pauses or resumes are ignored, so the hook hears changes alone.
    if (paused_ == paused) return;
    paused_ = paused;
    ForEachAwakeBehaviour(
        [&](Behaviour& b) { CallHook(*this, b, "OnApplicationPause", [&] { b.OnApplicationPause(paused); }); });
}

void Engine::ResetBehaviours() {
    ForEachAwakeBehaviour([&](Behaviour& b) { CallHook(*this, b, "Reset", [&] { b.Reset(); }); });
}

void Engine::PressKey(KeyCode key) {
    if (key != KeyCode::None) queuedKeys_.push_back(key);
}

// Acts on the frame already running, unlike PressKey, so hooks that ran earlier in it have missed
// the key. A key already held is left as it is, which keeps the lists free of duplicates.
void Engine::PressKeyThisFrame(KeyCode key) {
    if (key == KeyCode::None || GetKey(key)) return;
    keysDown_.push_back(key);
    keysHeld_.push_back(key);
    // A key held last frame and pressed again now continues to be held, not released.
    std::erase(keysUp_, key);
}

ui::UiWorld& Engine::ui() {
    // Built on first use; until then RunFrame skips the interface's BeginFrame.
    if (!ui_) ui_ = std::make_unique<ui::UiWorld>(*this);
    return *ui_;
}

bool Engine::GetKeyDown(KeyCode key) const {
    return std::find(keysDown_.begin(), keysDown_.end(), key) != keysDown_.end();
}
bool Engine::GetKey(KeyCode key) const { return std::find(keysHeld_.begin(), keysHeld_.end(), key) != keysHeld_.end(); }
bool Engine::GetKeyUp(KeyCode key) const { return std::find(keysUp_.begin(), keysUp_.end(), key) != keysUp_.end(); }

// ---- objects and destruction -----------------------------------------------

GameObject& Engine::CreateObject(std::string name) {
    if (shutDown_) throw std::logic_error("the engine has shut down");
    std::unique_ptr<GameObject> o(new GameObject(std::move(name)));
    o->slot_ = objects_.size();
    objects_.push_back(std::move(o));
    // The list holds pointers, so the reference stays good when the list grows, until the object
    // is destroyed.
    return *objects_.back();
}

// A linear search in creation order; of several matches the oldest wins. Entries may be null while
// a frame runs.
Handle<GameObject> Engine::FindObject(std::string_view name, bool includeInactive) const {
    for (const auto& o : objects_)
        if (o && o->name_ == name && (includeInactive || o->activeInHierarchy_)) return HandleOf(*o);
    return {};
}

// Puts off the destruction to the next DestroyMarked; a second call for the same object does
// nothing. The queue keeps the life record rather than the object, so an entry can tell that its
// object has gone in the meantime.
void Engine::MarkDestroy(Object& object) {
    if (object.life_->destroyPending) return;
    object.life_->destroyPending = true;
    destroyQueue_.push_back(object.life());
}

void Engine::DestroyMarked() {
    // OnDestroy hooks may destroy more; the queue is drained until empty.
    for (std::size_t i = 0; i < destroyQueue_.size(); ++i) {
        Object* o = destroyQueue_[i]->object;
        if (!o) continue;  // went with its parent already
        if (auto* go = dynamic_cast<GameObject*>(o)) DestroyObjectNow(*go);
        else if (auto* c = dynamic_cast<Component*>(o)) DestroyComponentNow(*c);
    }
    destroyQueue_.clear();
    if (objectsDirty_) {
        objects_.erase(std::remove(objects_.begin(), objects_.end(), nullptr), objects_.end());
        // DestroyObjectNow finds an object by its slot, so the numbers must match the positions
        // again after the gaps close.
        for (std::size_t i = 0; i < objects_.size(); ++i) objects_[i]->slot_ = i;
        objectsDirty_ = false;
    }
}

void Engine::EndBehaviour(Behaviour& b) {
    std::vector<std::shared_ptr<detail::TaskRecord>> records;
    // The list is taken out and each owner cleared before stopping, so FinishRecord does not edit
    // the list being walked here. A task that is running right now is only marked and ends when it
    // suspends.
    if (b.tasks_) records = std::move(*b.tasks_);
    b.tasks_.reset();
    for (auto& r : records) {
        r->owner = nullptr;
        StopTaskRecord(*r);
    }
    if (b.slot_ < behaviours_.size() && behaviours_[b.slot_] == &b) {
        behaviours_[b.slot_] = nullptr;
        behavioursDirty_ = true;
    }
    for (unsigned k = 0; k < 3; ++k) {
        auto& list = hookLists_[k];
        if ((b.hooks_ & (1u << k)) && b.hookSlots_[k] < list.size() && list[b.hookSlots_[k]] == &b)
            list[b.hookSlots_[k]] = nullptr;
    }
    // An entry leaves this list before started_ is set, so a started behaviour needs no search. It
    // is nulled, not erased, because StartPending may be walking the list.
    if (!b.started_) std::replace(pendingStart_.begin(), pendingStart_.end(), &b, static_cast<Behaviour*>(nullptr));
    b.updatable_ = false;
}

void Engine::DestroyObjectNow(GameObject& go) {
    auto life = go.life();
    // Children go first. The loop works on a copy because each child removes itself from
    // children_.
    for (GameObject* child : std::vector<GameObject*>(go.children_)) DestroyObjectNow(*child);
    for (std::size_t i = 0; i < go.components_.size(); ++i) {
        auto* b = dynamic_cast<Behaviour*>(go.components_[i].get());
        if (b && b->onEnableCalled_) {
            // Cleared before the call, so the hook cannot run a second time for the same enabling.
            b->onEnableCalled_ = false;
            b->updatable_ = false;
            CallHook(*this, *b, "OnDisable", [&] { b->OnDisable(); });
        }
    }
    // A pass of its own, so the object's components have been disabled before the first OnDestroy
    // runs.
    for (std::size_t i = 0; i < go.components_.size(); ++i) {
        auto* b = dynamic_cast<Behaviour*>(go.components_[i].get());
        // A behaviour that was never woken gets no OnDestroy.
        if (b && b->awake_) CallHook(*this, *b, "OnDestroy", [&] { b->OnDestroy(); });
    }
    for (auto& c : go.components_)
        if (auto* b = dynamic_cast<Behaviour*>(c.get())) EndBehaviour(*b);
    if (!life->object) return;
    // Children created by the hooks above go too.
    for (GameObject* child : std::vector<GameObject*>(go.children_)) DestroyObjectNow(*child);
    if (go.parent_) {
        auto& siblings = go.parent_->children_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), &go), siblings.end());
        go.parent_ = nullptr;
    }
    std::size_t slot = go.slot_;
    if (slot < objects_.size() && objects_[slot].get() == &go) {
        // Deletes the object together with its components, so go is gone after this. The empty
        // slot stays to keep the other positions valid until DestroyMarked closes the gaps.
        objects_[slot].reset();
        objectsDirty_ = true;
    }
}

void Engine::DestroyComponentNow(Component& c) {
    GameObject& go = c.gameObject();
    if (auto* b = dynamic_cast<Behaviour*>(&c)) {
        if (b->onEnableCalled_) {
            b->onEnableCalled_ = false;
            b->updatable_ = false;
            CallHook(*this, *b, "OnDisable", [&] { b->OnDisable(); });
        }
        if (b->awake_) CallHook(*this, *b, "OnDestroy", [&] { b->OnDestroy(); });
        EndBehaviour(*b);
    }
    auto& list = go.components_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == &c) {
            // Held until the end of this block, so the component's destructor runs when the list
            // is already whole again.
            std::unique_ptr<Component> dying = std::move(*it);
            list.erase(it);
            break;
        }
    }
}

void Engine::CompactBehaviours() {
    // Closing gaps shifts positions, so this belongs after the destroy stage and not inside a hook
    // pass.
    if (!behavioursDirty_) return;
    behaviours_.erase(std::remove(behaviours_.begin(), behaviours_.end(), nullptr), behaviours_.end());
    for (std::size_t i = 0; i < behaviours_.size(); ++i) behaviours_[i]->slot_ = static_cast<std::uint32_t>(i);
    for (unsigned k = 0; k < 3; ++k) {
        auto& list = hookLists_[k];
        list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
        for (std::size_t i = 0; i < list.size(); ++i) list[i]->hookSlots_[k] = static_cast<std::uint32_t>(i);
    }
    behavioursDirty_ = false;
}

void Engine::DestroyEverything() {
    bool wasInFrame = inFrame_;
    // With this set, a hook that calls Step gets false, and one that calls Shutdown merely
    // requests a quit.
    inFrame_ = true;  // destruction hooks see themselves inside the engine's processing
    stage_ = Stage::Destroy;
    // Hooks may create objects while everything goes; a few passes settle it.
    for (int pass = 0; pass < 8 && !objects_.empty(); ++pass) {
        // Marking the roots is enough, as DestroyObjectNow takes their children along.
        for (auto& o : objects_)
            if (o && !o->parent_) MarkDestroy(*o);
        DestroyMarked();
    }
    CompactBehaviours();
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [](const auto& r) { return !r->root; }), tasks_.end());
    stage_ = Stage::Outside;
    inFrame_ = wasInFrame;
}

void Engine::Shutdown() {
    if (shutDown_) return;
    // Called from a hook, this becomes a quit request, which Step carries out after the frame.
    if (inFrame_) {
        RequestQuit();
        return;
    }
    // Runs while the scene is still whole, so quit hooks can reach other objects.
    ForEachAwakeBehaviour(
        [&](Behaviour& b) { CallHook(*this, b, "OnApplicationQuit", [&] { b.OnApplicationQuit(); }); });
    DestroyEverything();
    // Set last, because CreateObject throws once it is set and the hooks above may still create
    // objects.
    shutDown_ = true;
}

void Engine::RequestQuit() {
    quitRequested_ = true;
    Wake();
}

void Engine::ScheduleEvent(std::int64_t frame, EngineEvent event) { scheduled_.emplace(frame, event); }

// Takes effect at the end of a frame; of several calls before that, the last one wins.
void Engine::LoadScene(std::string name) { pendingScene_ = std::move(name); }

std::size_t Engine::objectCount() const {
    return static_cast<std::size_t>(
        std::count_if(objects_.begin(), objects_.end(), [](const auto& o) { return o != nullptr; }));
}

std::size_t Engine::behaviourCount() const {
    return static_cast<std::size_t>(
        std::count_if(behaviours_.begin(), behaviours_.end(), [](const auto* b) { return b != nullptr; }));
}

std::vector<Handle<GameObject>> Engine::rootObjects() const {
    std::vector<Handle<GameObject>> out;
    for (const auto& o : objects_)
        if (o && !o->parent_) out.push_back(HandleOf(*o));
    return out;
}

// ---- clock and pacing ------------------------------------------------------

void Engine::SetClockMode(ClockMode mode, double fixedDelta) {
    options_.clockMode = mode;
    options_.fixedDelta = fixedDelta;
}

void Engine::SetFixedDeltaTime(double seconds) {
    // Zero and negative steps are ignored and the old step stays, since PhysicsSteps divides by
    // it.
    if (seconds > 0) fixedDeltaTime_ = seconds;
}

double Engine::realtimeSinceStartup() { return options_.realTime->Seconds() - startReal_; }

double Engine::targetFrameInterval() const {
    // A rate of zero or less falls back to 60. A rate of 50 gives 0.02 seconds.
    int fps = options_.targetFrameRate > 0 ? options_.targetFrameRate : 60;
    return 1.0 / fps;
}

FrameHurry FrameHurry::Begin() {
    Engine* engine = Engine::Current();
    // Without an engine the token is empty and ending it does nothing.
    return engine ? FrameHurry(engine->hurries_) : FrameHurry();
}

FrameHurry::FrameHurry(const std::shared_ptr<int>& count) : count_(count) { ++*count; }

FrameHurry& FrameHurry::operator=(FrameHurry&& other) noexcept {
    if (this != &other) {
        // Gives back this token's own hurry first. The other's count then moves over unchanged,
        // and resetting the other keeps it from being ended twice.
        End();
        count_ = std::move(other.count_);
        other.count_.reset();
    }
    return *this;
}

void FrameHurry::End() {
    // The token does not keep the counter alive, so it may outlast the engine. Once ended it is
    // empty, and ending it again changes nothing.
    if (auto count = count_.lock()) --*count;
    count_.reset();
}

void Engine::Wake() {
    // Set before the waiters are signalled, so a wait that is cut short finds it when
    // WaitBetweenFrames looks again.
    wakeRequested_ = true;
    if (webRequests_) webRequests_->Wake();
    options_.realTime->Wake();
}

// Web transfers move only while the hub is driven, so it is polled in short
// slices while it has any; the rest (network threads, file writers) signal.
void Engine::SettleHostIo() {
    RealTimeSource& clock = *options_.realTime;
    const double deadline = clock.Seconds() + options_.hostIoWait;
    while (HostIo::InFlight() > 0) {
        const double now = clock.Seconds();
        // Past the deadline the frame goes ahead anyway, after a warning that names what is still
        // in flight.
        if (now >= deadline) {
            std::string names;
            for (const auto& name : HostIo::InFlightNames()) names += (names.empty() ? "" : ", ") + name;
            LogWarning(
                fmt::format("virelune: frame {} begins with host I/O still in flight after {} s of real "
                            "time (this run is no longer reproducible): {}",
                            frameCount_ + 1, options_.hostIoWait, names));
            HostIo::Abandon();
            break;
        }
        // The slice is cut to the time left, so the last wait is not asked to go past the
        // deadline.
        if (webRequests_->activeCount() > 0) webRequests_->Wait(std::min(deadline - now, 0.002));
        else HostIo::WaitIdle(std::min(deadline - now, 0.05));
    }
    HostIo::RunDelivered();
}

void Engine::WaitBetweenFrames(double until) {
    RealTimeSource& clock = *options_.realTime;
    // The exchange uses up the request, so a wake ends one wait. A wake that came during the frame
    // ends the next wait at once.
    while (!wakeRequested_.exchange(false)) {
        double now = clock.Seconds();
        if (now >= until) return;
        // Active transfers need the hub to be driven, so the wait is spent there in slices of at
        // most 0.05 seconds instead of one long sleep.
        if (webRequests_->activeCount() > 0) webRequests_->Wait(std::min(until - now, 0.05));
        else clock.SleepUntil(until);
    }
}

// One turn of the loop; false means the run is over. A turn that holds or that shuts the engine
// down returns true, and after a shutdown the following turn ends the run.
bool Engine::RunNext(const RunLimits& limits, RunProgress& progress) {
    // How often a hold asks again when nothing wakes the loop.
    constexpr double kHoldPoll = 0.05;
    if (shutDown_) return false;
    if (limits.frames && progress.frames >= *limits.frames) return false;
    if (limits.seconds && time_ + kTimeEpsilon >= *limits.seconds) return false;
    // The first frame is due at once.
    if (!progress.next) progress.next = options_.realTime->Seconds();
    if (limits.hold && limits.hold()) {
        progress.held = true;
        WaitBetweenFrames(options_.realTime->Seconds() + kHoldPoll);
        // The schedule starts afresh after a hold, so the time held does not lead to a burst of
        // frames.
        progress.next = options_.realTime->Seconds();
        return true;
    }
    const bool paced = options_.clockMode == ClockMode::RealTime ||
                       (options_.clockMode == ClockMode::FixedDelta && options_.paceFixedDelta);
    if (paced && hurried()) {
        // Hurried frames do not wait; moving the due time along makes normal pacing resume from
        // the present.
        progress.next = options_.realTime->Seconds();
    } else if (paced) {
        WaitBetweenFrames(*progress.next);
        double now = options_.realTime->Seconds();
        double interval = options_.clockMode == ClockMode::FixedDelta ? options_.fixedDelta : targetFrameInterval();
        // Keeps a steady beat but limits the catching up. At an interval of 0.02, a frame due at
        // 1.00 and run at 1.01 puts the next at 1.02. If it ran at 2.00 after a stall, the next is
        // due at 1.98, one interval behind, and not at 1.02.
        progress.next = std::max(*progress.next + interval, now - interval);
    }
    // The first frame after a hold gets a normal interval, as a measured delta would include the
    // time held. A fixed delta does not have that problem.
    const bool ran =
        progress.held && options_.clockMode != ClockMode::FixedDelta ? Step(targetFrameInterval()) : Step();
    progress.held = false;
    if (ran) ++progress.frames;
    return true;
}

std::int64_t Engine::Run(RunLimits limits) {
    RunProgress progress;
    while (RunNext(limits, progress)) {}
    // Reaching a limit also shuts the engine down; after a quit this call does nothing more.
    Shutdown();
    return progress.frames;
}

WebRequestHub& Engine::webRequests() { return *webRequests_; }

const DeviceProfile& Engine::device() const {
    // Static, because a reference to it is returned.
    static const DeviceProfile defaultDevice;
    return options_.device ? *options_.device : defaultDevice;
}

PreferenceStore& Engine::preferences() {
    if (!preferences_) {
        // Checked on first use, so an engine without a data directory runs as long as preferences
        // are not asked for.
        if (options_.dataDir.empty()) throw std::runtime_error("preferences need a data directory");
        preferences_ = std::make_unique<PreferenceStore>(
            (std::filesystem::path(options_.dataDir) / kPreferencesFileName).string());
    }
    return *preferences_;
}

void Engine::RecordOpenURL(const std::string& url) { openedURLs_.push_back(url); }

}  // namespace engine
