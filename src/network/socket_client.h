// The TCP client behind the scripts' game-server connection: resolves the
// server name, tries the resolved addresses in turn, keeps one read
// outstanding, cuts the stream into frames (4-byte big-endian length, then
// the payload) and writes frames. Reports connect results, frames and
// disconnects through the three callbacks given at construction, on the
// shared pool thread where the completion arrived. Knows nothing of message
// contents. Its owner is network::ProtobufSocket.
//
// Names fixed by the scripts' contract, spelling included, and kept as the
// description of the client gives them: the class, MAX_PKT_SIZE, _client,
// onControlConnect, onControlDiconnected, onControlReceived, connect_host,
// connect_port, addressList, ConnectServer, WriteMessage, ConnectClose
// (useDisconnectdEvent), IsConnected, Dispose and the completion handlers
// OnGetHostEntryHandle, onConnectedHandler, onReadMsgHandler, onWrite,
// disconnected. Every other name here is ours: PascalCase functions,
// camelCase_ members, kConstants.
//
// A SocketClient must be owned by a std::shared_ptr: operations in flight
// hold it weakly and keep it alive while their completion runs. Dropping the
// last owner closes the connection; completions that arrive afterwards do
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "network/frame_extractor.h"
#include "network/resolver.h"
#include "base/action.h"

namespace network {

class SocketClient : public std::enable_shared_from_this<SocketClient> {
public:
    // Size of the read buffer and of each read request.
    static constexpr int MAX_PKT_SIZE = 32767;
    // Bytes of frames that may wait to be written on one connection. A
    // server that stops reading would otherwise make the queue grow until
    // the process is killed for memory: past the bound the connection is
    // closed like a failed one (error line, disconnect callback), so no frame
    // is ever dropped from the middle of the stream. 32 MiB leaves room for
    // a burst of several large frames (the wire format has no frame limit)
    // and is many seconds of ordinary game traffic, yet is memory a phone
    // can spare. A single frame larger than the bound is still sent when
    // nothing else waits.
    static constexpr size_t kMaxQueuedWriteBytes = size_t{32} << 20;

    // One frame of a read: its bytes lie in the read buffer (`view`), or,
    // assembled across reads, in `payload`.
    struct ReceivedFrame {
        std::span<const uint8_t> view;
        Payload payload;
        bool inPayload = false;
        std::span<const uint8_t> bytes() const {
            return inPayload ? std::span<const uint8_t>(payload.data(), payload.size()) : view;
        }
    };
    // Receives the frames each read completed, together, in order; they are
    // valid during the call only (a payload may be moved out). A receiver
    // that hands frames to another thread does its locking and its clock
    // reading once per read this way, not once per frame.
    struct BatchReceiver {
        Action<std::vector<ReceivedFrame>&> receive;
    };

    // onReceived may as well take Bytes (a copy of each payload is made then).
    SocketClient(Action<bool> onConnect, Action<> onDisconnect, Action<Payload> onReceived,
                 std::shared_ptr<Resolver> resolver = nullptr);
    SocketClient(Action<bool> onConnect, Action<> onDisconnect, BatchReceiver onReceived,
                 std::shared_ptr<Resolver> resolver = nullptr);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Starts a connection to `host` (an address literal is connected at once,
    // a name is resolved first); true when the attempt was started. Main thread.
    bool ConnectServer(const std::string& host, int port);
    // Starts a connection to one address. Throws std::system_error when the
    // attempt cannot be started (the new TCP client is left in place then).
    void ConnectServer(const asio::ip::address& ipAddress, int port);

    // Sends one frame carrying `message`. Main thread.
    void WriteMessage(const Bytes& message);

    // Closes; reports the disconnect if asked and the callback is still held.
    // Also abandons a name resolution in flight.
    void ConnectClose(bool useDisconnectdEvent = true);

    // A TCP client exists and reports itself connected.
    bool IsConnected() const;

    // Releases the TCP client and its receive buffer.
    void Dispose();

    // Gives the client a disconnect callback again after ConnectClose used it
    // up (our owner re-arms it before reconnecting).
    void SetDisconnectCallback(Action<> onDisconnect);
    bool HasDisconnectCallback() const;

    // The host and port of the last ConnectServer(host, port) call.
    std::string connect_host() const;
    int connect_port() const;
    // Resolved addresses not tried yet (empty before any resolution).
    std::vector<asio::ip::address> addressList() const;

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;
    struct ReadHandler;

    std::weak_ptr<SocketClient> Weak();
    void LogConnectAttempt(const asio::ip::address& address, int port);
    // Both take mutex_ as held.
    std::error_code StartConnectLocked(const asio::ip::address& address, int port);
    void StartReadLocked(const ConnectionPtr& conn);
    void StartWriteLocked(const ConnectionPtr& conn);
    void DisposeLocked();

    void OnGetHostEntryHandle(uint64_t attempt, int port, std::error_code ec, std::vector<asio::ip::address> addresses);
    void onConnectedHandler(const ConnectionPtr& conn, std::error_code ec);
    void onReadMsgHandler(const ConnectionPtr& conn, std::error_code ec, size_t n);
    // Cuts the frames of a read of n bytes and hands them to onBatchReceived_.
    void ReceiveBatch(Connection& conn, size_t n);
    void onWrite(const ConnectionPtr& conn, std::error_code ec);
    // Logs the failure of `conn` and closes it with the disconnect notice,
    // unless another connection has replaced it meanwhile.
    void disconnected(const ConnectionPtr& conn, const std::string& msg);
    void LogDisconnected(const std::string& msg);

    // Never changed after construction, so read without the lock.
    const Action<bool> onControlConnect;
    const Action<Payload> onControlReceived;
    const Action<std::vector<ReceivedFrame>&> onBatchReceived_;
    const std::shared_ptr<Resolver> resolver_;
    const FrameExtractor::Sink frameSink_;

    // Everything below is guarded by mutex_, which is also the lock around
    // every operation on the socket. It is never held while a callback runs.
    mutable std::mutex mutex_;
    ConnectionPtr _client;  // set while connecting or connected
    Action<> onControlDiconnected;
    std::string connectHost_;
    int connectPort_ = 0;
    std::vector<asio::ip::address> addressList_;
    // Bumped by every new attempt and every close: a name resolution that
    // completes for an older attempt is dropped.
    uint64_t attempt_ = 0;
};

}  // namespace network
