// The development server's TCP game server: loopback only, speaking the
// frame format (4-byte big-endian length, then the payload). It echoes every
// frame back, logs what it sees, and obeys control frames, whose payload is
// a zero byte followed by a command word (a zero byte never starts a valid
// protobuf message, so no script message is mistaken for one):
//
//   "\0close"  close the connection in an orderly way (after the replies so far)
//   "\0cut"    reset the connection (the client sees "connection reset")
//   "\0stall"  keep the connection open but never answer again
//   "\0ping"   answer with the frame "pong" (a cheap liveness check)
//
// Any other control word is logged and ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace devserver {

class GameServer {
public:
    using LogLine = std::function<void(const std::string&)>;

    // Listens on 127.0.0.1:port (0 picks a free port). Throws on failure.
    GameServer(uint16_t port, LogLine log);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    uint16_t port() const;
    // Serves on a thread of its own until Stop or destruction.
    void Start();
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
