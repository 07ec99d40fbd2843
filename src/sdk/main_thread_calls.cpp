/*
 * Hands calls from SDK threads to the main thread through one process-wide queue and reports their
 * outcome back. Post queues an entry, Pump makes it, and Wait blocks the asking thread until it is
 * made, given up or out of time. One mutex guards the queue and the flags of its entries, and one
 * condition variable wakes both sides. Calls themselves run outside that mutex, so they may post
 * or notify in turn.
 */
#include "sdk/main_thread_calls.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

namespace sdk {

// `taken` settles who decides the outcome: Pump sets it and later `made`, a timed-out Wait sets it
// alone, and GiveUpUnlessAnswered sets it with `givenUp`.
struct MainThreadCalls::Call {
    std::function<void()> call;
    bool taken = false;  // by the main thread, or by a waiter that gave up
    bool made = false;
    bool givenUp = false;  // dropped, with no one to answer it
    std::exception_ptr error;
};

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;  // a call queued or made, or a Notify
    std::deque<std::shared_ptr<MainThreadCalls::Call>> calls;
    std::uint64_t notices = 0;
    int answering = 0;
};

Queue& Shared() {
    static Queue* queue = new Queue();  // SDK threads may outlive static destruction
    return *queue;
}

}  // namespace

std::shared_ptr<MainThreadCalls::Call> MainThreadCalls::Post(std::function<void()> call) {
    auto entry = std::make_shared<Call>();
    entry->call = std::move(call);
    Queue& q = Shared();
    {
        std::lock_guard lock(q.mutex);
        q.calls.push_back(entry);
    }
    q.changed.notify_all();
    return entry;
}

// With a limit of 100 ms, a call nobody has taken by then is cancelled and Pump later skips it.
// One taken at 90 ms that runs for 50 ms is waited for until about 140 ms, so false never means
// that the call may still run.
bool MainThreadCalls::Wait(const std::shared_ptr<Call>& call, std::chrono::milliseconds limit) {
    Queue& q = Shared();
    std::unique_lock lock(q.mutex);
    if (!q.changed.wait_for(lock, limit, [&] { return call->made || call->givenUp; })) {
        if (!call->taken) {
            call->taken = true;  // too late: never made now
            return false;
        }
        q.changed.wait(lock, [&] { return call->made; });  // being made: its end is near
    }
    if (call->givenUp) return false;
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

// Runs until the queue is empty, so calls queued by a call are made in the same Pump.
void MainThreadCalls::Pump() {
    Queue& q = Shared();
    for (;;) {
        std::shared_ptr<Call> next;
        {
            std::lock_guard lock(q.mutex);
            while (!q.calls.empty() && !next) {
                next = std::move(q.calls.front());
                q.calls.pop_front();
                if (next->taken) next.reset();
            }
            if (!next) return;
            // Marked under the same lock as the pop, so a Wait timing out now sees that it can no
            // longer cancel.
            next->taken = true;
        }
        std::exception_ptr error;
        try {
            if (next->call) next->call();
        } catch (...) {
            // Kept for the waiter to rethrow on its own thread; the calls behind this one still
            // run.
            error = std::current_exception();
        }
        {
            std::lock_guard lock(q.mutex);
            next->error = error;
            next->made = true;
        }
        q.changed.notify_all();
    }
}

// The condition is tested after each Pump and before the deadline, so even a zero limit pumps and
// tests once. A long call can overrun the limit, which is looked at only between pumps.
bool MainThreadCalls::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    Queue& q = Shared();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Pump();
        if (done()) return true;
        std::unique_lock lock(q.mutex);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A short slice as well: `done()` may turn true without a Notify.
        const std::uint64_t seen = q.notices;
        // A Notify that lands between `done()` and the reading of `seen` does not end this wait;
        // the slice keeps that delay to about 5 ms.
        q.changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                             [&] { return !q.calls.empty() || q.notices != seen; });
    }
}

void MainThreadCalls::StartAnswering() {
    std::lock_guard lock(Shared().mutex);
    ++Shared().answering;
}

void MainThreadCalls::StopAnswering() {
    std::lock_guard lock(Shared().mutex);
    --Shared().answering;
}

void MainThreadCalls::GiveUpUnlessAnswered(const std::shared_ptr<Call>& call) {
    Queue& q = Shared();
    {
        std::lock_guard lock(q.mutex);
        // While a party answers, the call stays queued for its next Pump.
        if (q.answering > 0 || call->taken) return;
        call->taken = call->givenUp = true;
    }
    q.changed.notify_all();
}

void MainThreadCalls::Notify() {
    Queue& q = Shared();
    {
        std::lock_guard lock(q.mutex);
        ++q.notices;
    }
    q.changed.notify_all();
}

}  // namespace sdk
