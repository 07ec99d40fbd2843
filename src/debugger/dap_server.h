// The debugger's TCP end: listens on one address, serves one client at a time
// (a second one is turned away with a log line), cuts its messages out of the
// stream and hands them to the main thread in order, and sends what the main
// thread or any other thread gives it. Its own thread runs the sockets, so the
// client is heard while the game is stopped at a breakpoint.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace debugger {

struct Incoming {
    enum class Kind { Connected, Message, Disconnected };
    Kind kind = Kind::Message;
    nlohmann::json message;  // Kind::Message: a JSON object
    std::string text;        // Kind::Disconnected: why
};

class DapServer {
public:
    // Sees each message on the io thread, before it is queued for the main
    // thread: for what cannot wait until the main thread looks (a pause of a
    // script that never returns). Must be quick and must not block.
    using Arrival = std::function<void(const nlohmann::json& message)>;

    // Listens on host:port (port 0: a free one). Throws std::runtime_error
    // when the address cannot be had.
    DapServer(const std::string& host, std::uint16_t port, Arrival arrival = {});
    ~DapServer();
    DapServer(const DapServer&) = delete;
    DapServer& operator=(const DapServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string address() const;

    // Whether anything waits to be taken (cheap: an atomic load).
    bool HasIncoming() const { return pending_.load(std::memory_order_acquire); }
    // What arrived, in order; waits up to `wait` when nothing has.
    std::vector<Incoming> Take(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // Sends one message to the client, if there is one. Any thread; never logs
    // (the log's own sink sends through it).
    void Send(const nlohmann::json& message);
    // Waits until what was sent has been written, up to `timeout`.
    void Flush(std::chrono::milliseconds timeout);
    // Ends the connection with the client, if there is one.
    void CloseClient();

private:
    struct Impl;
    void Push(Incoming incoming);

    Arrival arrival_;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Incoming> inbox_;
    std::atomic<bool> pending_{false};
    std::thread thread_;
};

}  // namespace debugger
