// Resumable tasks: C++20 coroutines that the player loop advances on the main
// thread, each owned by a behaviour and ended when its object is destroyed.
//
//   engine::Task Blink(engine::Handle<engine::GameObject> target) {
//       co_await engine::WaitForSeconds(0.5);
//       target->SetActive(false);
//       co_await engine::NextFrame();
//       ...
//   }
//   behaviour.StartTask(Blink(obj));
//
// A Task does nothing until it is started with Behaviour::StartTask (which
// runs its body at once, up to its first wait) or awaited by another task
// (`co_await Child();` runs the child in place; the parent goes on when the
// child ends, and an exception of the child comes out of the co_await).
//
// Where waits end (see the frame order in engine.h):
//   NextFrame()          the resume stage of the next frame;
//   WaitForSeconds(s)    the first resume stage at which game time has
//                        advanced by s (scaled game clock);
//   WaitForSecondsRealtime(s)  same, on the real clock;
//   WaitUntil(f), WaitWhile(f) the first resume stage at which f() holds / fails;
//   a WebRequest's Send(), an archive load, a TaskHandle: the first resume
//                        stage at which it is done;
//   EndOfFrame()         the end-of-frame stage of this frame (of the next
//                        frame when awaited at or after that stage).
// Outside a frame (before the first one, or between frames) "this frame" is
// the next one to run.
//
// Ending: when the body returns; when the owner's game object or the
// behaviour itself is destroyed (at the destroy stage of the frame; the
// coroutine frame, with every local and awaited child, is destroyed safely,
// never while it runs); by Behaviour::StopTask / StopAllTasks; or by an
// uncaught exception, which is written to the error log with the behaviour's
// name. A task keeps running while its behaviour is disabled.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace engine {

class Behaviour;
class Task;

namespace detail {

// What a suspended task waits for. Filled in by the awaitables below.
struct TaskWait {
    enum class Kind { None, NextFrame, EndOfFrame, GameTime, RealTime, Condition };
    Kind kind = Kind::None;
    std::int64_t frame = 0;       // NextFrame: resume once frameCount > frame; EndOfFrame: at frame's end
    double until = 0.0;           // GameTime / RealTime: resume once the clock reaches this
    std::function<bool()> ready;  // Condition
};

// One started task: the root coroutine and the innermost suspended one.
struct TaskRecord {
    std::coroutine_handle<> root;
    std::coroutine_handle<> leaf;
    TaskWait wait;
    Behaviour* owner = nullptr;
    std::exception_ptr error;
    bool running = false;
    bool finished = false;       // body returned or threw
    bool stopRequested = false;  // stopped or owner destroyed while running
    ~TaskRecord();
};

// The scheduler's entry points (engine.cpp).
void SuspendOn(TaskRecord* record, std::coroutine_handle<> leaf, TaskWait wait);
std::int64_t CurrentFrameForWaits(TaskWait::Kind kind);
double CurrentGameTime();
double CurrentRealTime();

}  // namespace detail

class Task {
public:
    struct promise_type {
        detail::TaskRecord* record = nullptr;
        std::coroutine_handle<> continuation;
        std::exception_ptr exception;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto& p = h.promise();
                if (p.continuation) return p.continuation;
                if (p.record) {
                    p.record->finished = true;
                    p.record->error = p.exception;
                }
                return std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }
    // Holds a coroutine that has not been handed to StartTask yet.
    bool valid() const { return static_cast<bool>(handle_); }

    // Awaiting a task runs it as a child of the awaiting task.
    struct ChildAwaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> parent) noexcept {
            child.promise().record = parent.promise().record;
            child.promise().continuation = parent;
            return child;
        }
        void await_resume() {
            if (child && child.promise().exception) std::rethrow_exception(child.promise().exception);
        }
        ~ChildAwaiter() {
            if (child) child.destroy();
        }
        ChildAwaiter(Handle h) : child(h) {}
        ChildAwaiter(ChildAwaiter&& o) noexcept : child(std::exchange(o.child, {})) {}
    };
    ChildAwaiter operator co_await() && { return ChildAwaiter(std::exchange(handle_, {})); }

    // Gives up ownership of the coroutine (used by Behaviour::StartTask).
    Handle Release() { return std::exchange(handle_, {}); }

private:
    explicit Task(Handle h) : handle_(h) {}
    Handle handle_;
};

// A weak reference to a started task.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::weak_ptr<detail::TaskRecord> record) : record_(std::move(record)) {}
    // Still running (not finished, not stopped, owner not destroyed).
    bool running() const;
    bool done() const { return !running(); }
    // Stops the task (as Behaviour::StopTask).
    void Stop() const;
    // Waiting on a handle ends at the first resume stage at which the task has
    // ended (that same stage, when it ends earlier in the stage).
    struct Awaiter;
    Awaiter operator co_await() const;

    const std::weak_ptr<detail::TaskRecord>& record() const { return record_; }

private:
    std::weak_ptr<detail::TaskRecord> record_;
};

namespace detail {
// Base of the waits below: suspends the awaiting task with a TaskWait.
struct WaitAwaiter {
    TaskWait wait;
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    void await_suspend(std::coroutine_handle<Promise> h) {
        SuspendOn(h.promise().record, h, std::move(wait));
    }
    void await_resume() const noexcept {}
};
}  // namespace detail

struct TaskHandle::Awaiter : detail::WaitAwaiter {};

// The waits a task can co_await.
inline detail::WaitAwaiter NextFrame() {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::NextFrame;
    w.frame = detail::CurrentFrameForWaits(w.kind);
    return {std::move(w)};
}
inline detail::WaitAwaiter EndOfFrame() {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::EndOfFrame;
    w.frame = detail::CurrentFrameForWaits(w.kind);
    return {std::move(w)};
}
inline detail::WaitAwaiter WaitForSeconds(double seconds) {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::GameTime;
    w.until = detail::CurrentGameTime() + seconds;
    return {std::move(w)};
}
inline detail::WaitAwaiter WaitForSecondsRealtime(double seconds) {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::RealTime;
    w.until = detail::CurrentRealTime() + seconds;
    return {std::move(w)};
}
// With g++ 12, keep the awaiter in a named local (`auto w = WaitUntil(...);
// co_await w;`) when the condition captures anything that owns memory: that
// compiler destroys a std::function temporary made inside a co_await
// expression twice.
inline detail::WaitAwaiter WaitUntil(std::function<bool()> condition) {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::Condition;
    w.ready = std::move(condition);
    return {std::move(w)};
}
inline detail::WaitAwaiter WaitWhile(std::function<bool()> condition) {
    return WaitUntil([c = std::move(condition)] { return !c(); });
}

inline TaskHandle::Awaiter TaskHandle::operator co_await() const {
    Awaiter a;
    a.wait.kind = detail::TaskWait::Kind::Condition;
    a.wait.ready = [r = record_] { return !TaskHandle(r).running(); };
    return a;
}

}  // namespace engine
