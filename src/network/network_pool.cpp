// The pool's threads are joined when the process exits normally. The I/O
// context itself is never destroyed: a socket may still be alive in an object
// that static destruction reaches later, and its destructor must find its
// reactor in place.
#include "network/network_pool.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

#include "engine/log.h"

namespace network {

namespace {

class Pool {
public:
    Pool() : context_(new asio::io_context()), work_(asio::make_work_guard(*context_)) {
        unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        size_t count = std::clamp<size_t>(hardware / 4, 2, 4);
        for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
    }
    ~Pool() {
        work_.reset();
        context_->stop();
        for (auto& t : threads_) t.join();
    }

    asio::io_context& context() { return *context_; }
    size_t size() const { return threads_.size(); }

private:
    void Run() {
        // A completion handler never lets an exception out on purpose; one
        // that does is logged and the thread goes on serving the others.
        for (;;) {
            try {
                context_->run();
                return;
            } catch (const std::exception& e) {
                engine::LogError(std::string("network pool: ") + e.what());
            }
        }
    }

    asio::io_context* context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

Pool& Instance() {
    static Pool pool;
    return pool;
}

}  // namespace

asio::io_context& NetworkPool::Context() { return Instance().context(); }

size_t NetworkPool::ThreadCount() { return Instance().size(); }

}  // namespace network
