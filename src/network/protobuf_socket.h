// The game-server connection as the scripts see it: connect to a host and
// port, send byte payloads (each one frame), receive byte payloads (each with
// the milliseconds it waited for the main thread). Every report of the socket
// client reaches the scripts on the main thread, through Loom. After the
// server drops the connection a fresh client is put in place, so the same
// object can connect again.
//
// Design note: the parts that pool threads touch (the current client, the
// log prefix and an inbox of reports) live in a small shared Link guarded by
// a mutex, which is never held while a callback runs. The client's reports
// (frames, connect results, disconnects) go into the inbox in the order they
// happen, and one dispatcher action at a time hands everything waiting to the
// scripts, so a burst of frames costs one queued action. The script callbacks
// live in a separate block that only the main thread touches; the queued
// action holds it weakly, so a socket the scripts have dropped is never
// called back, and the callbacks (script references) are only ever released
// on the main thread.
//
// Names fixed by the scripts' contract, spelling included: the class,
// ConnectToServer, Disconnect, sendMsg, shutdown, shutdown2, IsConnected,
// OnReceivedMessage, ErrorMsgTip, the constructor's onDisdonnectd, and the
// handlers OnNetConnectHandler, OnNetDisconnectHandler,
// OnReceivedMessageHandler with _socketClient, onDisconnectSocket and
// onConnectSuccess.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "network/frame_extractor.h"
#include "network/resolver.h"
#include "base/action.h"

namespace network {

class SocketClient;

class ProtobufSocket {
public:
    explicit ProtobufSocket(Action<> onDisdonnectd);
    // For tests and tools: a chosen name resolver for every client this socket makes.
    ProtobufSocket(Action<> onDisdonnectd, std::shared_ptr<Resolver> resolver);
    // Closes the connection without a disconnect notice.
    ~ProtobufSocket();
    ProtobufSocket(const ProtobufSocket&) = delete;
    ProtobufSocket& operator=(const ProtobufSocket&) = delete;

    // Stores onConnect (replacing a stored one) and starts connecting; true
    // when the attempt was started. Main thread.
    bool ConnectToServer(const std::string& address, int port, Action<bool> onConnect);
    // Closes without any disconnect notice; the socket can connect again.
    // Frames of the closed connection that have not reached the scripts yet
    // are dropped: OnReceivedMessage never sees them, even after a new
    // connection is made. (A drop by the server delivers every frame that
    // came before it, then the disconnect notice.)
    void Disconnect();
    // Sends one frame carrying buff.
    void sendMsg(const Bytes& buff);
    void shutdown() {}
    void shutdown2() {}
    bool IsConnected() const;

    // Receives each payload and the milliseconds it waited for the main thread.
    Action<Bytes, int64_t> OnReceivedMessage() const;
    void OnReceivedMessage(Action<Bytes, int64_t> callback);
    // Put in front of the two connect log lines.
    std::string ErrorMsgTip() const;
    void ErrorMsgTip(std::string tip);

    // The client in use now (tests).
    std::shared_ptr<SocketClient> socketClient() const;

private:
    struct Scripts;
    struct Link;

    std::shared_ptr<Scripts> scripts_;
    std::shared_ptr<Link> link_;
};

}  // namespace network
