// The pool is a few I/O contexts with one thread each, handed out in turn:
// every operation of one connection then completes on the same thread, so a
// read chain never hops between threads (waking another thread for each read
// costs more than the read itself), while the connections of the process are
// spread over the pool. The threads are joined when the process exits
// normally. The contexts themselves are never destroyed: a socket may still
// be alive in an object that static destruction reaches later, and its
// destructor must find its reactor in place.
#include "network/network_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include <asio/detail/reactor.hpp>
#include <asio/executor_work_guard.hpp>

#include "engine/log.h"

namespace network {

namespace {

class Pool {
public:
    Pool() {
        unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        count_ = std::min(std::clamp<size_t>(hardware / 4, 2, 4), lanes_.size());
        for (size_t i = 0; i < count_; ++i) {
            auto* lane = new Lane();
            // The reactor (and its descriptors) now rather than with the
            // lane's first socket, so the pool's footprint is fixed from the start.
            asio::use_service<asio::detail::reactor>(*lane->context);
            lanes_[i] = lane;
            lane->thread = std::thread([lane] { Run(*lane->context); });
        }
    }
    ~Pool() {
        for (size_t i = 0; i < count_; ++i) {
            lanes_[i]->work.reset();
            lanes_[i]->context->stop();
        }
        for (size_t i = 0; i < count_; ++i) lanes_[i]->thread.join();
    }

    asio::io_context& Next() { return *lanes_[next_.fetch_add(1, std::memory_order_relaxed) % count_]->context; }
    size_t size() const { return count_; }

private:
    struct Lane {
        asio::io_context* context = new asio::io_context(1);
        asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(*context);
        std::thread thread;
    };

    static void Run(asio::io_context& context) {
        // A completion handler never lets an exception out on purpose; one
        // that does is logged and the thread goes on serving the others.
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& e) {
                engine::LogError(std::string("network pool: ") + e.what());
            }
        }
    }

    // Never freed, like the contexts; a plain array so that nothing releases
    // the pointers either.
    std::array<Lane*, 4> lanes_{};
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
};

Pool& Instance() {
    static Pool pool;
    return pool;
}

}  // namespace

asio::io_context& NetworkPool::Context() { return Instance().Next(); }

size_t NetworkPool::ThreadCount() { return Instance().size(); }

}  // namespace network
