// The main-thread dispatcher's two queues, without the engine: any thread
// queues an action with its argument, the main thread runs what is queued in
// a per-frame pass. Loom (loom.h) is the behaviour that drives one of these.
//
// Design note: immediate items, which any number of threads queue at once,
// go onto a lock-free list (each producer links its item in with one
// compare-and-swap; the main thread takes the whole list with one exchange
// and restores queueing order). Under contention this never puts a producer
// to sleep, where a lock spends most of its time in the kernel. Each
// thread's items keep their order, and an item queued after another one
// (in any thread, once that one was queued) runs after it. Delayed items are
// rare and keep a plain lock.
//
// Names fixed by the scripts' contract, spelling included: NoDelayedQueueItem,
// DelayedQueueItem, and the queues _actions, _delayed, _currentActions,
// _currentDelayed.
#pragma once

#include <any>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "base/action.h"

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
    LoomQueue() = default;
    ~LoomQueue();
    LoomQueue(const LoomQueue&) = delete;
    LoomQueue& operator=(const LoomQueue&) = delete;

    // Any thread.
    void QueueNow(Action<std::any> action, std::any param);
    void QueueDelayed(float dueTime, Action<std::any> action, std::any param);

    // Main thread: the per-frame pass. Runs every immediate item queued
    // before the pass, in order, then every delayed item due at `clock()`
    // (read once per item), in queueing order. No lock is held while an
    // action runs, so actions may queue more work (it runs next pass).
    //
    // An action that throws ends the pass and the exception leaves it; the
    // items of its batch that had not run yet are kept, in order, and run
    // first in the next pass instead of being lost. When an immediate item
    // throws, the delayed part is skipped.
    void RunPass(const std::function<float()>& clock);

    // Main thread.
    size_t ImmediateCount() const;
    size_t DelayedCount() const;
    // Main thread: drops everything queued.
    void Clear();

private:
    struct Node {
        NoDelayedQueueItem item;
        Node* next;
    };

    // Main thread: moves the queued immediate items, oldest first, to the
    // end of _currentActions.
    void TakeQueued();
    static void Free(Node* list);

    std::atomic<Node*> _actions{nullptr};  // newest first
    mutable std::mutex delayedMutex_;
    std::vector<DelayedQueueItem> _delayed;
    // Main thread only. _currentActions may start a pass with the items left
    // over from a pass that a throwing action ended.
    std::vector<NoDelayedQueueItem> _currentActions;
    std::vector<DelayedQueueItem> _currentDelayed;
};
