// The shared thread pool on which every socket's name resolution, connect,
// read and write completions run. One per process, started on first use.
#pragma once

#include <cstddef>

#include <asio/io_context.hpp>

namespace network {

class NetworkPool {
public:
    NetworkPool() = delete;

    // An I/O context of the pool, each call the next one in turn (one thread
    // runs each); starts the pool's threads on the first call. Everything
    // started on one context completes on its thread.
    static asio::io_context& Context();

    // How many threads the pool runs.
    static size_t ThreadCount();
};

}  // namespace network
