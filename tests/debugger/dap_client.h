// A bare TCP client for the debugger's suites: writes bytes, reads what
// comes, and speaks just enough of the protocol to send a request and wait
// for its answer.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "debugger/dap_wire.h"

namespace debugtest {

using namespace std::chrono_literals;

class Client {
public:
    explicit Client(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { Close(); }
    bool connected() const { return connected_; }
    void Write(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // What arrives within `wait`; empty at the end of the stream.
    std::string Read(std::chrono::milliseconds wait, bool* ended = nullptr) {
        std::string got;
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, static_cast<int>(wait.count())) > 0) {
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (ended) *ended = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
            wait = 50ms;
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Sends `command` and runs `pump` (the debugger's Poll) until its answer
// comes, or a few seconds pass.
inline std::optional<nlohmann::json> Request(Client& client, debugger::DapReader& reader, int seq,
                                             const std::string& command, nlohmann::json arguments,
                                             const std::function<void()>& pump) {
    client.Write(debugger::FrameMessage(
        nlohmann::json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump()));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        pump();
        reader.Feed(client.Read(10ms));
        while (auto body = reader.Next()) {
            auto message = nlohmann::json::parse(*body);
            if (message.value("type", "") == "response" && message.value("request_seq", 0) == seq) return message;
        }
    }
    return std::nullopt;
}

// Reads until a message that `wanted` accepts arrives, running `pump`
// between reads, for up to `wait`.
inline std::optional<nlohmann::json> Await(
    Client& client, debugger::DapReader& reader, const std::function<bool(const nlohmann::json&)>& wanted,
    const std::function<void()>& pump = [] {}, std::chrono::milliseconds wait = 5s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        pump();
        reader.Feed(client.Read(10ms));
        while (auto body = reader.Next()) {
            auto message = nlohmann::json::parse(*body);
            if (wanted(message)) return message;
        }
    }
    return std::nullopt;
}

inline void Send(Client& client, int seq, const std::string& command, nlohmann::json arguments) {
    client.Write(debugger::FrameMessage(
        nlohmann::json{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}.dump()));
}

}  // namespace debugtest
