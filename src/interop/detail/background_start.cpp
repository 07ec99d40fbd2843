/*
 * Runs one piece of work on its own thread, with its state shared under one mutex by Begin, Wait
 * and the destructor.
 */
#include "interop/detail/background_start.h"

namespace interop::detail {

BackgroundStart::~BackgroundStart() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // Moved out so the join happens without the lock, which the worker needs to set done_.
        thread = std::move(thread_);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

bool BackgroundStart::Begin(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (begun_) return false;
    begun_ = true;
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            if (work) work();
        } catch (...) {
            // The work reports its own failures; a thread must not end the process.
        }
        std::lock_guard done(mutex_);
        done_ = true;
        finished_.notify_all();
    });
    return true;
}

void BackgroundStart::Wait() {
    std::unique_lock lock(mutex_);
    // thread_ is settled here: Begin assigns it under this lock.
    if (!begun_ || thread_.get_id() == std::this_thread::get_id()) return;
    finished_.wait(lock, [this] { return done_; });
}

}  // namespace interop::detail
