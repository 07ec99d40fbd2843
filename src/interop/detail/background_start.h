// Work begun once on a thread of its own, which other threads can wait for
// (the VM's early start). The thread is joined when the object goes, at the
// latest at exit, so the process never ends under a VM half made; if the
// work itself ends the process, its own thread does not wait for itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace interop::detail {

class BackgroundStart {
public:
    BackgroundStart() = default;
    BackgroundStart(const BackgroundStart&) = delete;
    BackgroundStart& operator=(const BackgroundStart&) = delete;
    ~BackgroundStart();

    // Begins `work` on a new thread; false (and nothing run) when work was
    // begun before.
    bool Begin(std::function<void()> work);
    // Returns once the work begun has finished; at once when none was begun.
    // On the work's own thread it returns at once as well.
    void Wait();

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool begun_ = false;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace interop::detail
