/*
 * Tracks host operations under way and decides which thread reports their results. Begin hands out
 * a token; destroying its last copy ends the operation, and WaitIdle sleeps until none are in
 * flight. In reproducible mode, a report delivered off the main thread is queued until
 * RunDelivered or FinishDelivered empties the queue; otherwise it runs at once on the calling
 * thread.
 */
#include "engine/host_io.h"

#include "engine/log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace engine {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::map<std::uint64_t, std::string> inFlight;  // id order is start order
    std::map<std::uint64_t, std::string> abandoned;
    std::uint64_t nextId = 1;
    // Read without the lock: every log line asks.
    std::atomic<bool> reproducible{false};
    std::atomic<std::thread::id> mainThread;
    std::vector<std::pair<std::function<void()>, bool>> held;  // report, atEnd
};

State& Shared() {
    static State* state = new State();  // lives past static destruction: pool threads may end late
    return *state;
}

}  // namespace

HostIo::Operation::~Operation() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    s.abandoned.erase(id_);
    // An abandoned id is no longer in flight, so erase returns 0 and the waiters, already woken by
    // Abandon, are not notified again.
    if (s.inFlight.erase(id_) && s.inFlight.empty()) s.idle.notify_all();
}

HostIo::Token HostIo::Begin(std::string what) {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    const std::uint64_t id = s.nextId++;
    s.inFlight.emplace(id, std::move(what));
    return std::make_shared<Operation>(id);
}

std::size_t HostIo::InFlight() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    return s.inFlight.size();
}

std::vector<std::string> HostIo::InFlightNames() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> names;
    for (const auto& [id, name] : s.inFlight) names.push_back(name);
    return names;
}

bool HostIo::WaitIdle(double seconds) {
    State& s = Shared();
    std::unique_lock lock(s.mutex);
    // A negative or NaN limit becomes 0, so the call just reports whether anything is in flight.
    return s.idle.wait_for(lock, std::chrono::duration<double>(seconds > 0 ? seconds : 0),
                           [&] { return s.inFlight.empty(); });
}

void HostIo::Abandon() {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    // Tokens may outlive this call; their destructors erase the moved entries later.
    s.abandoned.merge(s.inFlight);
    s.inFlight.clear();
    s.idle.notify_all();
}

void HostIo::SetReproducible(bool on) {
    State& s = Shared();
    std::lock_guard lock(s.mutex);
    // Stored before the flag, so a lock-free reader that sees the mode on also sees the calling
    // thread as the main one.
    s.mainThread = std::this_thread::get_id();
    s.reproducible = on;
}

bool HostIo::reproducible() { return Shared().reproducible.load(std::memory_order_acquire); }

bool HostIo::OffMainThread() {
    State& s = Shared();
    return s.reproducible.load(std::memory_order_acquire) && std::this_thread::get_id() != s.mainThread.load();
}

void HostIo::Deliver(std::function<void()> report, bool atEnd) {
    State& s = Shared();
    {
        std::lock_guard lock(s.mutex);
        if (s.reproducible.load() && std::this_thread::get_id() != s.mainThread.load()) {
            s.held.emplace_back(std::move(report), atEnd);
            return;
        }
    }
    // Runs outside the lock: a report may end an operation or deliver another, and both take this
    // non-recursive mutex.
    report();
}

namespace {
void RunHeld(bool onlyAtEnd) {
    State& s = Shared();
    std::vector<std::pair<std::function<void()>, bool>> reports;
    {
        std::lock_guard lock(s.mutex);
        // Taking the whole queue lets reports run unlocked; one queued meanwhile waits for the
        // next call.
        reports.swap(s.held);
    }
    for (auto& [report, atEnd] : reports) {
        if (onlyAtEnd && !atEnd) continue;
        // A std::exception from one report is logged, so those after it still run.
        try {
            report();
        } catch (const std::exception& e) {
            LogError(std::string("a host I/O result failed to reach the main thread: ") + e.what());
        }
    }
    // The dropped ones are destroyed here, outside the lock: a report's
    // captures may end operations.
}
}  // namespace

void HostIo::RunDelivered() { RunHeld(false); }

void HostIo::FinishDelivered() { RunHeld(true); }

}  // namespace engine
