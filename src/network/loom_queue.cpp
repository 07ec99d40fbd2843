#include "network/loom_queue.h"

#include <iterator>
#include <utility>

void LoomQueue::QueueNow(Action<std::any> action, std::any param) {
    std::lock_guard lock(actionsMutex_);
    _actions.emplace_back(std::move(action), std::move(param));
}

void LoomQueue::QueueDelayed(float dueTime, Action<std::any> action, std::any param) {
    std::lock_guard lock(delayedMutex_);
    _delayed.emplace_back(dueTime, std::move(action), std::move(param));
}

template <typename Item>
void LoomQueue::PutBack(std::mutex& mutex, std::vector<Item>& queue, std::vector<Item>& batch, size_t from) {
    std::lock_guard lock(mutex);
    queue.insert(queue.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(from)),
                 std::make_move_iterator(batch.end()));
    batch.clear();
}

template <typename Item>
void LoomQueue::RunBatch(std::mutex& mutex, std::vector<Item>& queue, std::vector<Item>& batch) {
    size_t i = 0;
    try {
        for (; i < batch.size(); ++i) {
            auto& item = batch[i];
            if (item.action) item.action(item.param);
        }
    } catch (...) {
        PutBack(mutex, queue, batch, i + 1);
        throw;
    }
    batch.clear();
}

void LoomQueue::RunPass(const std::function<float()>& clock) {
    _currentActions.clear();
    {
        // Swapping keeps both vectors' storage, so a steady stream of items
        // allocates nothing here.
        std::lock_guard lock(actionsMutex_);
        _currentActions.swap(_actions);
    }
    RunBatch(actionsMutex_, _actions, _currentActions);

    _currentDelayed.clear();
    {
        std::lock_guard lock(delayedMutex_);
        if (_delayed.empty()) return;
        // Due items move out in list order; the rest keep theirs.
        size_t kept = 0;
        for (size_t j = 0; j < _delayed.size(); ++j) {
            if (_delayed[j].time <= clock()) {
                _currentDelayed.push_back(std::move(_delayed[j]));
            } else {
                if (kept != j) _delayed[kept] = std::move(_delayed[j]);
                ++kept;
            }
        }
        _delayed.resize(kept);
    }
    RunBatch(delayedMutex_, _delayed, _currentDelayed);
}

size_t LoomQueue::ImmediateCount() const {
    std::lock_guard lock(actionsMutex_);
    return _actions.size();
}

size_t LoomQueue::DelayedCount() const {
    std::lock_guard lock(delayedMutex_);
    return _delayed.size();
}

void LoomQueue::Clear() {
    std::vector<NoDelayedQueueItem> actions;
    std::vector<DelayedQueueItem> delayed;
    {
        std::lock_guard lock(actionsMutex_);
        actions.swap(_actions);
    }
    {
        std::lock_guard lock(delayedMutex_);
        delayed.swap(_delayed);
    }
    // Destroyed here, outside the locks: an argument's destructor may queue.
}
