/*
 * Immediate items go through an atomic linked stack and delayed ones through a vector behind a
 * mutex. RunPass drains each into a vector of the main thread's own before running it, immediate
 * items first. Producers touch just the stack head and the delayed list, so an action can queue
 * more work while its batch is being walked.
 */
#include "network/loom_queue.h"

#include <iterator>
#include <utility>

LoomQueue::~LoomQueue() { Free(_actions.exchange(nullptr)); }

void LoomQueue::Free(Node* list) {
    while (list) {
        Node* next = list->next;
        delete list;
        list = next;
    }
}

void LoomQueue::QueueNow(Action<std::any> action, std::any param) {
    Node* node = new Node{{std::move(action), std::move(param)}, _actions.load(std::memory_order_relaxed)};
    // A failed exchange writes the current head into node->next, so the retry needs no loop body.
    // The release order pairs with the acquire in TakeQueued, which makes the item's contents
    // visible to the main thread.
    while (!_actions.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {}
}

void LoomQueue::QueueDelayed(float dueTime, Action<std::any> action, std::any param) {
    std::lock_guard lock(delayedMutex_);
    _delayed.push_back(DelayedQueueItem{dueTime, std::move(action), std::move(param)});
}

void LoomQueue::TakeQueued() {
    Node* newestFirst = _actions.exchange(nullptr, std::memory_order_acquire);
    Node* oldestFirst = nullptr;
    while (newestFirst) {
        Node* next = newestFirst->next;
        // Each node is relinked in front of the previous one: pushes A, B, C arrive as C, B, A and
        // leave as A, B, C.
        newestFirst->next = oldestFirst;
        oldestFirst = newestFirst;
        newestFirst = next;
    }
    while (oldestFirst) {
        Node* next = oldestFirst->next;
        _currentActions.push_back(std::move(oldestFirst->item));
        delete oldestFirst;
        oldestFirst = next;
    }
}

void LoomQueue::RunPass(const std::function<float()>& clock) {
    TakeQueued();
    size_t i = 0;
    try {
        for (; i < _currentActions.size(); ++i) {
            auto& item = _currentActions[i];
            if (item.action) item.action(std::move(item.param));  // each item runs once
        }
    } catch (...) {
        // The failing item and those before it are done; the rest go first next time.
        _currentActions.erase(_currentActions.begin(), _currentActions.begin() + static_cast<std::ptrdiff_t>(i + 1));
        // If the third of five items throws, i is 2, three are erased and two wait for the next
        // pass.
        throw;
    }
    _currentActions.clear();

    _currentDelayed.clear();
    {
        std::lock_guard lock(delayedMutex_);
        // The list is read after the immediate items ran, so a delayed item one of them queued
        // runs in this same pass if already due.
        if (_delayed.empty()) return;
        // Due items move out in list order; the rest keep theirs.
        size_t kept = 0;
        for (size_t j = 0; j < _delayed.size(); ++j) {
            if (_delayed[j].time <= clock()) {
                _currentDelayed.push_back(std::move(_delayed[j]));
            } else {
                // Closes the gaps in place. With times 5, 1, 7 and the clock at 3, the 1 moves
                // out, the 7 shifts to slot 1 and the list shrinks to two.
                if (kept != j) _delayed[kept] = std::move(_delayed[j]);
                ++kept;
            }
        }
        _delayed.resize(kept);
    }
    size_t d = 0;
    try {
        for (; d < _currentDelayed.size(); ++d) {
            auto& item = _currentDelayed[d];
            if (item.action) item.action(std::move(item.param));
        }
    } catch (...) {
        // Due items not run yet go back to the head of the delayed list, in order.
        std::lock_guard lock(delayedMutex_);
        _delayed.insert(_delayed.begin(),
                        std::make_move_iterator(_currentDelayed.begin() + static_cast<std::ptrdiff_t>(d + 1)),
                        std::make_move_iterator(_currentDelayed.end()));
        _currentDelayed.clear();
        throw;
    }
    _currentDelayed.clear();
}

size_t LoomQueue::ImmediateCount() const {
    size_t n = _currentActions.size();
    // Walking the list is sound because producers only prepend and nodes are freed on the main
    // thread alone.
    for (Node* node = _actions.load(std::memory_order_acquire); node; node = node->next) ++n;
    return n;
}

size_t LoomQueue::DelayedCount() const {
    std::lock_guard lock(delayedMutex_);
    return _delayed.size();
}

void LoomQueue::Clear() {
    Free(_actions.exchange(nullptr, std::memory_order_acquire));
    std::vector<NoDelayedQueueItem> actions;
    std::vector<DelayedQueueItem> delayed;
    actions.swap(_currentActions);
    {
        std::lock_guard lock(delayedMutex_);
        delayed.swap(_delayed);
    }
    // Destroyed here, outside the lock: an argument's destructor may queue.
}
