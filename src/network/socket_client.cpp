// Design note: each TCP client lives in a Connection object that its own
// asynchronous operations share. `_client` names the current one; a
// completion first checks, under the lock, that its connection is still
// current, so a late completion of a closed connection never touches its
// successor (the main thread may close and reconnect while a pool thread is
// finishing a read). Frame extraction runs without the lock: only one read is
// ever outstanding per connection, and the next read is started only after
// the frames of the last one have been handed out. While the rest of a large
// body is more than the read buffer holds, the reads go straight into the
// body, as large as it has room for: no copy out of the read buffer, and
// fewer, larger reads. Writes go through a queue
// with one write in flight, so two large frames can never interleave on the
// wire when the socket accepts them in pieces.
#include "network/socket_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <new>
#include <span>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "engine/host_io.h"
#include "engine/log.h"
#include "network/network_pool.h"
#include "util/helper.h"

namespace network {

using asio::ip::tcp;

struct SocketClient::Connection {
    explicit Connection(asio::ip::address address, int port)
        : socket(NetworkPool::Context()), address(std::move(address)), port(port) {}

    tcp::socket socket;
    asio::ip::address address;
    int port;
    // Touched only by the read chain (one read at a time).
    FrameExtractor frames;  // the receive buffer and its reader
    std::array<uint8_t, MAX_PKT_SIZE> byteBuffer{};
    bool readingBody = false;             // the outstanding read fills frames' body in place
    std::vector<ReceivedFrame> received;  // a read's frames, for a batch receiver
    // Guarded by the client's mutex.
    bool connected = false;
    bool writing = false;
    std::deque<Bytes> writeQueue;
    size_t queuedBytes = 0;  // of the frames in writeQueue
    // Set when the connection is closed: a reproducible run waits for the
    // cancelled operations to report (their handlers hold the connection).
    engine::HostIo::Token closing;
};

namespace {

// The receive and send time-outs of the TCP client. They bound blocking
// calls only; the client's operations are all asynchronous.
void SetTimeouts(tcp::socket& socket, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Accepts "[::1]" as well as "::1", as address parsers commonly do.
bool ParseAddress(std::string text, asio::ip::address& out) {
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    std::error_code ec;
    out = asio::ip::make_address(text, ec);
    return !ec;
}

}  // namespace

SocketClient::SocketClient(Action<bool> onConnect, Action<> onDisconnect, Action<Payload> onReceived,
                           std::shared_ptr<Resolver> resolver)
    : onControlConnect(std::move(onConnect)),
      onControlReceived(std::move(onReceived)),
      resolver_(resolver ? std::move(resolver) : Resolver::System()),
      frameSink_([this](Payload payload) {
          if (onControlReceived) onControlReceived(std::move(payload));
      }),
      onControlDiconnected(std::move(onDisconnect)) {}

SocketClient::SocketClient(Action<bool> onConnect, Action<> onDisconnect, BatchReceiver onReceived,
                           std::shared_ptr<Resolver> resolver)
    : onControlConnect(std::move(onConnect)),
      onBatchReceived_(std::move(onReceived.receive)),
      resolver_(resolver ? std::move(resolver) : Resolver::System()),
      onControlDiconnected(std::move(onDisconnect)) {}

SocketClient::~SocketClient() {
    std::lock_guard lock(mutex_);
    DisposeLocked();
}

std::weak_ptr<SocketClient> SocketClient::Weak() {
    auto weak = weak_from_this();
    if (weak.expired()) throw std::logic_error("a SocketClient must be owned by a std::shared_ptr");
    return weak;
}

bool SocketClient::ConnectServer(const std::string& host, int port) {
    uint64_t attempt;
    {
        std::lock_guard lock(mutex_);
        if (_client) {
            engine::LogWarning(" WARNNING ---> SocketClient is connected !!! ");
            return false;
        }
        engine::LogFormat(engine::LogLevel::Info, " ConnectServer ( {0} , {1} ) ", host, port);
        connectHost_ = host;
        connectPort_ = port;
        attempt = ++attempt_;
    }

    asio::ip::address address;
    if (ParseAddress(host, address)) {
        try {
            ConnectServer(address, port);
            return true;
        } catch (const std::exception& e) {
            engine::LogError(e.what());
            ConnectClose(true);
            return false;
        }
    }

    engine::LogFormat(engine::LogLevel::Info, "BeginGetHostEntry( {0} ) ", host);
    try {
        std::weak_ptr<SocketClient> weak = Weak();
        resolver_->AsyncResolve(host,
                                [weak, attempt, port](std::error_code ec, std::vector<asio::ip::address> addresses) {
                                    if (auto self = weak.lock())
                                        self->OnGetHostEntryHandle(attempt, port, ec, std::move(addresses));
                                });
        return true;
    } catch (const std::exception& e) {
        LogDisconnected(e.what());
        ConnectClose(true);  // there is no TCP client yet: nothing happens
        return false;
    }
}

void SocketClient::ConnectServer(const asio::ip::address& ipAddress, int port) {
    std::lock_guard lock(mutex_);
    if (_client) {
        engine::LogWarning(" WARNNING ---> SocketClient is connected !!! ");
        return;
    }
    if (std::error_code ec = StartConnectLocked(ipAddress, port)) throw std::system_error(ec);
}

void SocketClient::LogConnectAttempt(const asio::ip::address& address, int port) {
    engine::LogFormat(engine::LogLevel::Info, "!ConnectServer:{0} , {1}", address.to_string(), port);
}

std::error_code SocketClient::StartConnectLocked(const asio::ip::address& address, int port) {
    LogConnectAttempt(address, port);
    auto weak = Weak();
    auto conn = std::make_shared<Connection>(address, port);
    _client = conn;
    std::error_code ec;
    conn->socket.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (ec) return ec;
    conn->socket.set_option(tcp::no_delay(true), ec);
    if (ec) return ec;
    SetTimeouts(conn->socket, 1000);
    if (port < 0 || port > 65535) return asio::error::invalid_argument;
    conn->socket.async_connect(tcp::endpoint(address, static_cast<uint16_t>(port)),
                               [weak, conn](std::error_code result) {
                                   if (auto self = weak.lock()) self->onConnectedHandler(conn, result);
                               });
    return {};
}

void SocketClient::OnGetHostEntryHandle(uint64_t attempt, int port, std::error_code ec,
                                        std::vector<asio::ip::address> addresses) {
    std::string failure;
    ConnectionPtr failed;
    {
        std::lock_guard lock(mutex_);
        // A close or a newer attempt since this resolution started wins.
        if (attempt != attempt_) return;
        if (ec) {
            failure = ec.message();
        } else if (addresses.empty()) {
            addressList_.clear();
            failure = "DNS Error!";
        } else {
            addressList_ = std::move(addresses);
            std::string joined;
            for (const auto& a : addressList_) {
                if (!joined.empty()) joined += '|';
                joined += a.to_string();
            }
            engine::LogInfo("IpAddress:" + joined);
            asio::ip::address first = addressList_.front();
            addressList_.erase(addressList_.begin());
            if (_client) {
                engine::LogWarning(" WARNNING ---> SocketClient is connected !!! ");
                return;
            }
            if (std::error_code start = StartConnectLocked(first, port)) {
                failure = start.message();
                failed = _client;
            }
        }
    }
    // A failed resolution has no TCP client to close, so it reports nothing
    // further; a connect that could not start closes its new client.
    if (failed) {
        disconnected(failed, failure);
    } else if (!failure.empty()) {
        LogDisconnected(failure);
    }
}

void SocketClient::onConnectedHandler(const ConnectionPtr& conn, std::error_code ec) {
    {
        std::lock_guard lock(mutex_);
        // Closed while connecting (by the owner): the attempt is abandoned
        // without a report, so it cannot answer a newer attempt's callback.
        if (conn != _client) return;
        if (!ec) {
            conn->connected = true;
            StartReadLocked(conn);
        } else {
            DisposeLocked();
        }
    }
    if (!ec) {
        Util::Helper::InvokeAction(onControlConnect, true);
        return;
    }
    engine::LogFormat(engine::LogLevel::Error, "OnConnectedHandler : {0} , {1}", conn->address.to_string(), conn->port);
    // The next candidate; one whose connect cannot even be started counts as
    // refused, so the candidates are walked the same way either way.
    for (;;) {
        asio::ip::address next;
        std::error_code startFailure;
        {
            std::lock_guard lock(mutex_);
            if (addressList_.empty()) break;
            next = addressList_.front();
            addressList_.erase(addressList_.begin());
            if (_client) {
                engine::LogWarning(" WARNNING ---> SocketClient is connected !!! ");
                return;
            }
            startFailure = StartConnectLocked(next, conn->port);
            if (!startFailure) return;
            DisposeLocked();
        }
        engine::LogFormat(engine::LogLevel::Error, "OnConnectedHandler : {0} , {1}", next.to_string(), conn->port);
    }
    Util::Helper::InvokeAction(onControlConnect, false);
}

// Each read is started from the completion before it (or the connect's), so
// it is marked as a continuation: the pool keeps the chain on the thread it
// is on instead of waking another thread for every read, which costs more
// than the read itself for a stream of large frames.
struct SocketClient::ReadHandler {
    std::weak_ptr<SocketClient> weak;
    ConnectionPtr conn;

    void operator()(std::error_code ec, size_t n) const {
        if (auto self = weak.lock()) self->onReadMsgHandler(conn, ec, n);
    }
    friend bool asio_handler_is_continuation(ReadHandler*) { return true; }
};

void SocketClient::StartReadLocked(const ConnectionPtr& conn) {
    std::span<uint8_t> body;
    try {
        body = conn->frames.BodySpace(MAX_PKT_SIZE);
    } catch (const std::bad_alloc&) {
        // The read buffer then; Append fails to grow the body in its turn,
        // and that closes the connection like any failed read.
    }
    conn->readingBody = !body.empty();
    if (conn->readingBody) {
        conn->socket.async_read_some(asio::buffer(body.data(), body.size()), ReadHandler{Weak(), conn});
    } else {
        conn->socket.async_read_some(asio::buffer(conn->byteBuffer), ReadHandler{Weak(), conn});
    }
}

void SocketClient::onReadMsgHandler(const ConnectionPtr& conn, std::error_code ec, size_t n) {
    // A reproducible run counts the handler as host I/O until the next read
    // is started: the replies it hands over end their own wait inside it.
    const engine::HostIo::Token busy =
        engine::HostIo::reproducible() ? engine::HostIo::Begin("reading from " + conn->address.to_string()) : nullptr;
    if (ec == asio::error::eof || (!ec && n == 0)) {
        disconnected(conn, "bytesRead < 1");
        return;
    }
    if (ec == asio::error::operation_aborted) {
        // The read was cancelled because this side closed the connection
        // (the scripts' Disconnect, or a replacement): nothing failed, and
        // whether the cancelled read still found this client alive is a
        // matter of thread timing, so it is never reported as an error.
        std::lock_guard lock(mutex_);
        if (conn != _client) return;
    }
    if (ec) {
        disconnected(conn, ec.message());
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (conn != _client) return;  // closed meanwhile: the bytes are not wanted
    }
    try {
        if (onBatchReceived_) ReceiveBatch(*conn, n);
        else if (conn->readingBody) conn->frames.CommitBody(n, frameSink_);
        else conn->frames.Append(conn->byteBuffer.data(), n, frameSink_);
    } catch (const std::exception& e) {
        disconnected(conn, e.what());
        return;
    } catch (...) {
        disconnected(conn, "unknown exception");
        return;
    }
    std::lock_guard lock(mutex_);
    if (conn != _client) return;  // a receive callback closed the connection
    StartReadLocked(conn);
}

void SocketClient::ReceiveBatch(Connection& conn, size_t n) {
    std::vector<ReceivedFrame>& got = conn.received;
    got.clear();  // a failed batch may have left frames behind
    const FrameExtractor::Sink assembled = [&got](Payload payload) { got.push_back({{}, std::move(payload), true}); };
    if (conn.readingBody) {
        conn.frames.CommitBody(n, assembled);
    } else {
        conn.frames.Append(conn.byteBuffer.data(), n, assembled, [&got](std::span<const uint8_t> view) {
            got.push_back({view, {}, false});
        });
    }
    if (!got.empty()) onBatchReceived_(got);
    got.clear();
}

void SocketClient::WriteMessage(const Bytes& message) {
    ConnectionPtr overflowing;
    size_t waiting = 0;
    {
        std::lock_guard lock(mutex_);
        if (!_client || !_client->connected) {
            engine::LogError("WriteMessage failed :::  client.connected----->>false");
            return;
        }
        const size_t frame = message.size() + 4;
        if (!_client->writeQueue.empty() && _client->queuedBytes + frame > kMaxQueuedWriteBytes) {
            overflowing = _client;
            waiting = _client->queuedBytes;
        } else {
            _client->writeQueue.push_back(FrameExtractor::MakeFrame(message.data(), message.size()));
            _client->queuedBytes += frame;
            if (!_client->writing) {
                _client->writing = true;
                StartWriteLocked(_client);
            }
        }
    }
    if (overflowing) {
        disconnected(overflowing, "the server is not reading: " + std::to_string(waiting) +
                                      " bytes wait to be sent (the limit is " + std::to_string(kMaxQueuedWriteBytes) +
                                      ")");
    }
}

void SocketClient::StartWriteLocked(const ConnectionPtr& conn) {
    auto weak = Weak();
    asio::async_write(conn->socket, asio::buffer(conn->writeQueue.front()), [weak, conn](std::error_code ec, size_t) {
        if (auto self = weak.lock()) self->onWrite(conn, ec);
    });
}

void SocketClient::onWrite(const ConnectionPtr& conn, std::error_code ec) {
    if (ec) engine::LogError("onWrite--->>>" + ec.message());
    std::lock_guard lock(mutex_);
    conn->queuedBytes -= conn->writeQueue.front().size();
    conn->writeQueue.pop_front();
    // A failed write does not close the connection; the next frame is tried
    // on its own, as if it had been written by itself.
    if (!conn->writeQueue.empty() && conn == _client) {
        StartWriteLocked(conn);
    } else {
        conn->writing = false;
        conn->writeQueue.clear();
        conn->queuedBytes = 0;
    }
}

void SocketClient::LogDisconnected(const std::string& msg) {
    std::string host;
    int port;
    {
        std::lock_guard lock(mutex_);
        host = connectHost_;
        port = connectPort_;
    }
    engine::LogFormat(engine::LogLevel::Error, " SocketClient {0}:{1} disconnected :[ {2} ]", host, port, msg);
}

void SocketClient::disconnected(const ConnectionPtr& conn, const std::string& msg) {
    LogDisconnected(msg);
    Action<> callback;
    {
        std::lock_guard lock(mutex_);
        if (conn != _client) return;  // already closed, or replaced by a newer connection
        callback = std::move(onControlDiconnected);
        onControlDiconnected = nullptr;
        ++attempt_;
        DisposeLocked();
    }
    Util::Helper::InvokeAction(callback);
}

void SocketClient::ConnectClose(bool useDisconnectdEvent) {
    Action<> callback;
    {
        std::lock_guard lock(mutex_);
        ++attempt_;
        if (!_client) return;
        callback = std::move(onControlDiconnected);
        onControlDiconnected = nullptr;
        DisposeLocked();
    }
    if (useDisconnectdEvent) Util::Helper::InvokeAction(callback);
}

bool SocketClient::IsConnected() const {
    std::lock_guard lock(mutex_);
    return _client && _client->connected;
}

void SocketClient::Dispose() {
    std::lock_guard lock(mutex_);
    DisposeLocked();
}

void SocketClient::DisposeLocked() {
    if (!_client) return;
    std::error_code ignored;
    if (_client->connected) _client->closing = engine::HostIo::Begin("closing the connection to " + connectHost_);
    _client->connected = false;
    _client->socket.close(ignored);  // completes the operations in flight as cancelled
    _client.reset();
}

void SocketClient::SetDisconnectCallback(Action<> onDisconnect) {
    std::lock_guard lock(mutex_);
    onControlDiconnected = std::move(onDisconnect);
}

bool SocketClient::HasDisconnectCallback() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(onControlDiconnected);
}

std::string SocketClient::connect_host() const {
    std::lock_guard lock(mutex_);
    return connectHost_;
}

int SocketClient::connect_port() const {
    std::lock_guard lock(mutex_);
    return connectPort_;
}

std::vector<asio::ip::address> SocketClient::addressList() const {
    std::lock_guard lock(mutex_);
    return addressList_;
}

}  // namespace network
