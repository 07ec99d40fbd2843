#include "network/protobuf_socket.h"

#include <chrono>
#include <mutex>

#include "engine/log.h"
#include "network/loom.h"
#include "network/socket_client.h"
#include "util/helper.h"

namespace network {

// Main thread only.
struct ProtobufSocket::Scripts {
    Action<Bytes, int64_t> OnReceivedMessage;
    Action<> onDisconnectSocket;
    Action<bool> onConnectSuccess;
};

struct ProtobufSocket::Link : std::enable_shared_from_this<Link> {
    std::shared_ptr<Resolver> resolver;
    std::weak_ptr<Scripts> scripts;

    mutable std::mutex mutex;
    std::shared_ptr<SocketClient> _socketClient;
    std::string ErrorMsgTip;
    bool closed = false;  // the socket is gone: no fresh client after a drop

    std::shared_ptr<SocketClient> client() const {
        std::lock_guard lock(mutex);
        return _socketClient;
    }
    std::shared_ptr<SocketClient> MakeClient();
    Action<> DisconnectHandler();
    void OnNetConnectHandler(bool result);
    void OnNetDisconnectHandler();
    void OnReceivedMessageHandler(Bytes data);
};

namespace {
// The local clock in ticks of 100 nanoseconds.
int64_t NowTicks() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::shared_ptr<SocketClient> ProtobufSocket::Link::MakeClient() {
    std::weak_ptr<Link> weak = weak_from_this();
    return std::make_shared<SocketClient>(
        [weak](bool result) {
            if (auto link = weak.lock()) link->OnNetConnectHandler(result);
        },
        DisconnectHandler(),
        [weak](Bytes data) {
            if (auto link = weak.lock()) link->OnReceivedMessageHandler(std::move(data));
        },
        resolver);
}

Action<> ProtobufSocket::Link::DisconnectHandler() {
    std::weak_ptr<Link> weak = weak_from_this();
    return [weak] {
        if (auto link = weak.lock()) link->OnNetDisconnectHandler();
    };
}

void ProtobufSocket::Link::OnReceivedMessageHandler(Bytes data) {
    int64_t arrived = NowTicks();
    Loom::QueueOnMainThread(
        [scripts = scripts, data = std::move(data), arrived](std::any) mutable {
            auto s = scripts.lock();
            if (!s) return;
            int64_t waited = (NowTicks() - arrived) / 10000;
            if (s->OnReceivedMessage) s->OnReceivedMessage(std::move(data), waited);
        },
        {});
}

void ProtobufSocket::Link::OnNetConnectHandler(bool result) {
    std::string tip;
    {
        std::lock_guard lock(mutex);
        tip = ErrorMsgTip;
    }
    if (result)
        engine::LogInfo(tip + " Socket is connected !!! ");
    else
        engine::LogWarning(tip + " Socket is connected Error !!!");
    Loom::QueueOnMainThread(
        [scripts = scripts, result](std::any) {
            auto s = scripts.lock();
            if (!s || !s->onConnectSuccess) return;
            // Cleared before the call, so a callback that connects again may
            // store a new one.
            Action<bool> callback = std::move(s->onConnectSuccess);
            s->onConnectSuccess = nullptr;
            callback(result);
        },
        {});
}

void ProtobufSocket::Link::OnNetDisconnectHandler() {
    std::shared_ptr<SocketClient> old;
    {
        std::lock_guard lock(mutex);
        if (closed) return;
        // The reporting client is released after the lock; its own
        // completion keeps it alive until it has finished reporting.
        old = std::move(_socketClient);
        _socketClient = MakeClient();
    }
    old.reset();
    Loom::QueueOnMainThread(
        [scripts = scripts](std::any) {
            auto s = scripts.lock();
            if (s) Util::Helper::InvokeAction(s->onDisconnectSocket);
        },
        {});
}

ProtobufSocket::ProtobufSocket(Action<> onDisdonnectd) : ProtobufSocket(std::move(onDisdonnectd), nullptr) {}

ProtobufSocket::ProtobufSocket(Action<> onDisdonnectd, std::shared_ptr<Resolver> resolver)
    : scripts_(std::make_shared<Scripts>()), link_(std::make_shared<Link>()) {
    scripts_->onDisconnectSocket = std::move(onDisdonnectd);
    link_->resolver = std::move(resolver);
    link_->scripts = scripts_;
    link_->_socketClient = link_->MakeClient();
}

ProtobufSocket::~ProtobufSocket() {
    std::shared_ptr<SocketClient> client;
    {
        std::lock_guard lock(link_->mutex);
        link_->closed = true;
        client = std::move(link_->_socketClient);
    }
    if (client) client->ConnectClose(false);
}

bool ProtobufSocket::ConnectToServer(const std::string& address, int port, Action<bool> onConnect) {
    scripts_->onConnectSuccess = std::move(onConnect);
    auto client = link_->client();
    // A Disconnect used up the client's disconnect callback; a new
    // connection is reported when it drops, like any other.
    if (!client->IsConnected() && !client->HasDisconnectCallback())
        client->SetDisconnectCallback(link_->DisconnectHandler());
    return client->ConnectServer(address, port);
}

void ProtobufSocket::Disconnect() { link_->client()->ConnectClose(false); }

void ProtobufSocket::sendMsg(const Bytes& buff) { link_->client()->WriteMessage(buff); }

bool ProtobufSocket::IsConnected() const {
    auto client = link_->client();
    return client && client->IsConnected();
}

Action<Bytes, int64_t> ProtobufSocket::OnReceivedMessage() const { return scripts_->OnReceivedMessage; }

void ProtobufSocket::OnReceivedMessage(Action<Bytes, int64_t> callback) {
    scripts_->OnReceivedMessage = std::move(callback);
}

std::string ProtobufSocket::ErrorMsgTip() const {
    std::lock_guard lock(link_->mutex);
    return link_->ErrorMsgTip;
}

void ProtobufSocket::ErrorMsgTip(std::string tip) {
    std::lock_guard lock(link_->mutex);
    link_->ErrorMsgTip = std::move(tip);
}

std::shared_ptr<SocketClient> ProtobufSocket::socketClient() const { return link_->client(); }

}  // namespace network
