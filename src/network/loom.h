// The main-thread dispatcher: any thread queues an action with one argument,
// and the dispatcher runs it on the main thread in its next per-frame pass
// (optionally after a delay on the game clock). Also a small throttled runner
// for background work. A behaviour on its own scene object "Loom", which
// survives scene loads; App calls Initialize when it starts.
//
// Design note: each dispatcher owns its queues (LoomQueue). A worker reaches
// them through an atomic pointer and never through the behaviour, and the
// queues of a dispatcher that has gone are kept (empty) until the process
// ends, so a worker that read the pointer a moment before the dispatcher was
// disabled queues into memory that is still there: its item is simply never
// run. Queueing never creates the dispatcher, since scene objects may only be
// made on the main thread: with no dispatcher, the item is dropped with a
// warning. A disabled dispatcher is not replaced; once its scene object is
// destroyed (its engine ends), the next Initialize makes a new one, so a new
// engine in the same process gets a dispatcher of its own.
//
// Names fixed by the scripts' contract, spelling included: the class,
// Initialize, Current, QueueOnMainThread (taction, tparam), RunAsync,
// RunAction, maxThreads, numThreads.
#pragma once

#include <any>
#include <atomic>
#include <memory>
#include <thread>

#include "engine/behaviour.h"
#include "network/loom_queue.h"
#include "base/action.h"

class Loom : public engine::Behaviour {
public:
    // The most background actions RunAsync lets run at once.
    static constexpr int maxThreads = 8;

    Loom();
    ~Loom() override;

    // Creates the dispatcher if there is none and the application is playing.
    // Main thread only.
    static void Initialize();
    // Runs Initialize, then returns the active dispatcher (null when there is
    // none). Main thread only.
    static Loom* Current();

    // Any thread: queues taction(tparam) for the main thread, after `time`
    // seconds of game time when `time` is not 0 (a negative delay is due at
    // once).
    static void QueueOnMainThread(Action<std::any> taction, std::any tparam);
    static void QueueOnMainThread(Action<std::any> taction, std::any tparam, float time);

    // Runs `a` on a pool thread, at most maxThreads at once: blocks the caller
    // (polling every 100 ms) while the limit is reached. Always returns null.
    static std::thread* RunAsync(Action<> a);
    // The pool-thread body of RunAsync: runs the Action<> held in `action`,
    // swallows what it throws, and always counts the action as finished.
    static void RunAction(std::any action);

    // Background actions running now.
    static int numThreads();
    // The dispatcher's queues (tests and benchmarks).
    LoomQueue& queues() { return *queue_; }

    void Awake() override;
    void Update() override;
    void OnDisable() override;

private:
    void Announce();

    std::unique_ptr<LoomQueue> queue_;
};
