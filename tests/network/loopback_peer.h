// Test servers on loopback for the network suites: a listening socket that
// the test drives by hand (accept, send exactly these bytes, close, reset),
// with bounded waits, and a record of what a client's callbacks reported.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/log.h"
#include "network/frame_extractor.h"
#include "network/socket_client.h"

namespace nettest {

using network::Bytes;
using namespace std::chrono_literals;

inline Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes Frame(const Bytes& payload) { return network::FrameExtractor::MakeFrame(payload.data(), payload.size()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One accepted connection, on the server side.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Peer() { Close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Send(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("peer send failed");
            done += static_cast<size_t>(n);
        }
    }
    void SendFrame(const Bytes& payload) { Send(Frame(payload)); }

    // Reads exactly n bytes; empty when the time runs out or the client closes first.
    Bytes Read(size_t n, std::chrono::milliseconds timeout = 10s) {
        Bytes out(n);
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (done < n) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
            if (got <= 0) return {};
            done += static_cast<size_t>(got);
        }
        return out;
    }
    // Reads one frame's payload; nothing when the time runs out.
    std::optional<Bytes> ReadFrame(std::chrono::milliseconds timeout = 10s) {
        Bytes header = Read(4, timeout);
        if (header.size() != 4) return std::nullopt;
        uint32_t n = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
        if (n == 0) return Bytes();
        Bytes body = Read(n, timeout);
        if (body.size() != n) return std::nullopt;
        return body;
    }
    // True once the client has closed its side (read returns 0 or fails).
    bool WaitClosedByClient(std::chrono::milliseconds timeout = 10s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        uint8_t sink[4096];
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            if (::recv(fd_, sink, sizeof sink, 0) <= 0) return true;
        }
    }

    // Orderly close (FIN).
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Abortive close: the client sees a reset.
    void Reset() {
        if (fd_ < 0) return;
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }

private:
    int fd_;
};

// A listening socket on an ephemeral port. It never accepts by itself: the
// kernel completes connections into the backlog, and Accept takes them.
class Listener {
public:
    explicit Listener(const char* address = "127.0.0.1", int port = 0) {
        bool v6 = std::strchr(address, ':') != nullptr;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage storage{};
        socklen_t len;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET6, address, &a->sin6_addr);
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, address, &a->sin_addr);
            len = sizeof *a;
        }
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd_, 1024) != 0)
            throw std::runtime_error(std::string("listener: cannot listen on ") + address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
        port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }

    // The next connection, or null when none comes in time.
    std::unique_ptr<Peer> Accept(std::chrono::milliseconds timeout = 10s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return nullptr;
        int fd = ::accept(fd_, nullptr, nullptr);
        if (fd < 0) return nullptr;
        return std::make_unique<Peer>(fd);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens, so connects are refused. The
// port stays bound (without listening) while this lives: a port that was
// merely closed again could be handed to another test's listener running in
// parallel, which would then accept what was meant to be refused.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0) throw std::runtime_error("cannot bind a port");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    operator int() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// What a client's three callbacks reported, from whatever thread. The record
// itself is shared with the callbacks (Sink), because a completion already
// running on a pool thread may still report after the test let go of its
// client and of this object.
class Events {
public:
    struct Record {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<bool> connects;
        std::vector<Bytes> frames;
        int disconnects = 0;

        void Connected(bool ok) {
            std::lock_guard lock(mutex);
            connects.push_back(ok);
            changed.notify_all();
        }
        void Disconnected() {
            std::lock_guard lock(mutex);
            ++disconnects;
            changed.notify_all();
        }
        void Received(Bytes payload) {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(payload));
            changed.notify_all();
        }
    };

    void Connected(bool ok) { r_->Connected(ok); }
    void Disconnected() { r_->Disconnected(); }
    void Received(Bytes payload) { r_->Received(std::move(payload)); }
    // What the callbacks hold.
    std::shared_ptr<Record> Sink() const { return r_; }

    // Waits (bounded) until `done` holds for this record.
    bool WaitUntil(const std::function<bool(const Events&)>& done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(r_->mutex);
        return r_->changed.wait_for(lock, timeout, [&] { return done(*this); });
    }
    bool WaitConnects(size_t n) {
        return WaitUntil([n](const Events& e) { return e.r_->connects.size() >= n; });
    }
    bool WaitFrames(size_t n) {
        return WaitUntil([n](const Events& e) { return e.r_->frames.size() >= n; });
    }
    bool WaitDisconnects(int n) {
        return WaitUntil([n](const Events& e) { return e.r_->disconnects >= n; });
    }

    void Reset() {
        std::lock_guard lock(r_->mutex);
        r_->connects.clear();
        r_->frames.clear();
        r_->disconnects = 0;
    }

    std::vector<bool> connects() const {
        std::lock_guard lock(r_->mutex);
        return r_->connects;
    }
    std::vector<Bytes> frames() const {
        std::lock_guard lock(r_->mutex);
        return r_->frames;
    }
    int disconnects() const {
        std::lock_guard lock(r_->mutex);
        return r_->disconnects;
    }

    // For WaitUntil predicates (called with the lock held).
    const std::vector<bool>& connectsLocked() const { return r_->connects; }
    const std::vector<Bytes>& framesLocked() const { return r_->frames; }
    int disconnectsLocked() const { return r_->disconnects; }

private:
    std::shared_ptr<Record> r_ = std::make_shared<Record>();
};

// Wakes a waiter whenever the log gets an entry, so a test can wait for a
// line that a pool thread writes.
class LogWaiter {
public:
    LogWaiter() {
        id_ = engine::AddLogSink([this](engine::LogLevel level, std::string_view text) {
            std::lock_guard lock(mutex_);
            entries_.push_back({level, std::string(text)});
            changed_.notify_all();
        });
    }
    ~LogWaiter() { engine::RemoveLogSink(id_); }
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;

    // Waits (bounded) for an entry at `level` containing `part`.
    bool WaitContains(engine::LogLevel level, std::string_view part, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : entries_)
                if (e.level == level && e.text.find(part) != std::string::npos) return true;
            return false;
        });
    }

private:
    engine::LogSinkId id_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<engine::LogEntry> entries_;
};

// A socket client whose callbacks report into `events`.
inline std::shared_ptr<network::SocketClient> ClientFor(Events& events,
                                                        std::shared_ptr<network::Resolver> resolver = nullptr) {
    auto sink = events.Sink();
    return std::make_shared<network::SocketClient>(
        [sink](bool ok) { sink->Connected(ok); }, [sink] { sink->Disconnected(); },
        [sink](Bytes p) { sink->Received(std::move(p)); }, std::move(resolver));
}

inline size_t CountEntries(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}
inline size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline size_t ThreadCount() { return CountEntries("/proc/self/task"); }

}  // namespace nettest
