// The main-thread dispatcher's two queues, without the engine: any thread
// queues an action with its argument, the main thread runs what is queued in
// a per-frame pass. Loom (loom.h) is the behaviour that drives one of these.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "util/action.h"

struct NoDelayedQueueItem {
    Action<std::any> action;
    std::any param;
};

struct DelayedQueueItem {
    float time = 0;  // due time on the game clock, in seconds
    Action<std::any> action;
    std::any param;
};

class LoomQueue {
public:
    // Any thread.
    void QueueNow(Action<std::any> action, std::any param);
    void QueueDelayed(float dueTime, Action<std::any> action, std::any param);

    // Main thread: the per-frame pass. Runs every immediate item queued
    // before the pass, in order, then every delayed item due at `clock()`
    // (read once per item), in queueing order. No lock is held while an
    // action runs, so actions may queue more work (it runs next pass).
    //
    // An action that throws ends the pass and the exception leaves it; the
    // items of its batch that had not run yet are put back at the head of
    // their queue, in order, so they run in the next pass instead of being
    // lost. When an immediate item throws, the delayed part is skipped.
    void RunPass(const std::function<float()>& clock);

    size_t ImmediateCount() const;
    size_t DelayedCount() const;
    // Drops everything queued.
    void Clear();

private:
    // Runs a batch in order; on a throw, puts its unrun items back (below).
    template <typename Item>
    static void RunBatch(std::mutex& mutex, std::vector<Item>& queue, std::vector<Item>& batch);
    template <typename Item>
    static void PutBack(std::mutex& mutex, std::vector<Item>& queue, std::vector<Item>& batch, size_t from);

    // Each list is guarded by its own lock; the two are never held together.
    mutable std::mutex actionsMutex_;
    std::vector<NoDelayedQueueItem> _actions;
    mutable std::mutex delayedMutex_;
    std::vector<DelayedQueueItem> _delayed;
    // Main thread only.
    std::vector<NoDelayedQueueItem> _currentActions;
    std::vector<DelayedQueueItem> _currentDelayed;
};
