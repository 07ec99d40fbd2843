/*
 * Keeps a behaviour's enabled flag and the coroutine tasks it started. StartTask wraps a coroutine
 * in a shared record, lists it in tasks_ and passes it to the engine; a TaskHandle refers to it
 * only weakly. Stopping goes through the current engine and does nothing without one.
 */
#include "engine/behaviour.h"

#include "engine/engine.h"

#include <algorithm>

namespace engine {

Behaviour::Behaviour() = default;

Behaviour::~Behaviour() {
    // Normally the engine ended the tasks at the destroy stage; this covers a
    // behaviour freed some other way (an engine torn down mid-frame).
    if (!tasks_) return;
    for (auto& r : *tasks_) {
        r->owner = nullptr;
        // A coroutine that is executing cannot be destroyed, so it only gets the stop flag.
        // Clearing root keeps ~TaskRecord from destroying the frame a second time.
        if (r->root && !r->running) {
            r->root.destroy();
            r->root = {};
        }
        r->stopRequested = true;
    }
}

void Behaviour::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (Engine* e = Engine::Current(); e && gameObject_) e->RefreshBehaviour(*this);
}

bool Behaviour::isActiveAndEnabled() const { return enabled_ && gameObject_ && gameObject().activeInHierarchy(); }

TaskHandle Behaviour::StartTask(Task task) {
    Task::Handle h = task.Release();
    if (!h) return {};
    auto record = std::make_shared<detail::TaskRecord>();
    record->root = h;
    record->leaf = h;
    record->owner = this;
    // A plain pointer: the record owns the coroutine, so an owning pointer back would be a cycle.
    h.promise().record = record.get();
    // Drop records of tasks that have ended, so the list stays short.
    auto& tasks = Tasks();
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [](const auto& r) { return r->finished || (!r->root && !r->running); }),
                tasks.end());
    // Listed before it starts, because the task runs at once up to its first wait and its body may
    // already call StopAllTasks.
    tasks.push_back(record);
    TaskHandle handle(record);
    Engine::Require().StartTaskRecord(record);
    return handle;
}

void Behaviour::StopTask(const TaskHandle& task) {
    auto record = task.record().lock();
    if (!record || record->owner != this) return;
    if (Engine* e = Engine::Current()) e->StopTaskRecord(*record);
}

void Behaviour::StopAllTasks() {
    Engine* e = Engine::Current();
    if (!e) return;
    if (!tasks_) return;
    // The copy keeps the loop and each record valid even if stopping a task changes tasks_.
    auto copy = *tasks_;
    for (auto& r : copy) e->StopTaskRecord(*r);
}

std::size_t Behaviour::runningTaskCount() const {
    if (!tasks_) return 0;
    return static_cast<std::size_t>(std::count_if(
        tasks_->begin(), tasks_->end(), [](const auto& r) { return !r->finished && !r->stopRequested && r->root; }));
}

std::vector<std::shared_ptr<detail::TaskRecord>>& Behaviour::Tasks() {
    if (!tasks_) tasks_ = std::make_unique<std::vector<std::shared_ptr<detail::TaskRecord>>>();
    return *tasks_;
}

bool TaskHandle::running() const {
    auto r = record_.lock();
    return r && !r->finished && !r->stopRequested && r->root;
}

// Unlike Behaviour::StopTask, this works whichever behaviour owns the task.
void TaskHandle::Stop() const {
    auto r = record_.lock();
    if (!r) return;
    if (Engine* e = Engine::Current()) e->StopTaskRecord(*r);
}

namespace detail {

// Frees a suspended coroutine when the last owner lets go of the record.
TaskRecord::~TaskRecord() {
    if (root && !running) root.destroy();
}

}  // namespace detail

}  // namespace engine
