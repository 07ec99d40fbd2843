// HTTP(S) transfers through libcurl's multi interface, driven by a thread
// of their own so that a large or slow body never holds up a frame.
//
// Design note: the transfer thread owns the curl handles and everything a
// running request receives (headers, body, sink calls). The main thread
// talks to it through two lists under one mutex: commands (start, abort)
// going in, ended transfers coming out. Only the main thread marks a request
// done (Collect, from the hub's pump), so a request is never done inside the
// call that sent it, and everything the transfer thread wrote is visible to
// the main thread by then (the hand-over goes through the mutex). Abort
// waits for the transfer thread to let go of the request, so no sink call
// comes after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
class WebRequest;
}

namespace engine::web {

class HttpTransfers {
public:
    HttpTransfers();
    // Ends every transfer still running ("Request aborted").
    ~HttpTransfers();
    HttpTransfers(const HttpTransfers&) = delete;
    HttpTransfers& operator=(const HttpTransfers&) = delete;

    // Main thread.
    void Start(const std::shared_ptr<WebRequest>& request);
    // True when the request was running here (it is done afterwards).
    bool Abort(WebRequest& request);
    // Marks the transfers that have ended done.
    void Collect();
    // Sleeps until `seconds` have passed, a transfer has ended or Wake.
    void Wait(double seconds);
    // Any thread.
    void Wake();
    // Started and not collected yet.
    std::size_t activeCount() const { return active_; }

private:
    struct Transfer;
    void Run();
    void Open(Transfer& t);
    void Close(Transfer& t);
    void Finish(Transfer& t, int result);

    void* multi_ = nullptr;  // CURLM*, the transfer thread's
    std::thread thread_;
    std::size_t active_ = 0;  // main thread

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Transfer>> starting_;  // to add
    std::vector<WebRequest*> aborting_;                // to remove
    std::vector<std::unique_ptr<Transfer>> ended_;     // for Collect
    std::uint64_t abortsAsked_ = 0, abortsDone_ = 0;
    std::uint64_t endings_ = 0;  // transfers ended so far, for Wait
    bool stop_ = false;
    bool woken_ = false;
};

}  // namespace engine::web
