#include "network/protobuf_socket.h"

#include <algorithm>
#include <chrono>
#include <vector>
#include <iterator>
#include <mutex>

#include "engine/host_io.h"
#include "engine/log.h"
#include "network/loom.h"
#include "network/socket_client.h"
#include "script/bridge/lua_ref.h"
#include "util/helper.h"

namespace network {

// Main thread only.
struct ProtobufSocket::Scripts {
    Action<Bytes, int64_t> OnReceivedMessage;
    Action<> onDisconnectSocket;
    Action<bool> onConnectSuccess;
};

// What the client reported, in the order it reported it.
struct SocketEvent {
    enum class Kind { Connect, Disconnect, Frame } kind;
    bool result = false;
    Payload data;         // Frame: the payload, unless it is in the arena
    int64_t arrived = 0;  // Frame: the local clock at arrival, in 100 ns ticks
    uint64_t client = 0;  // Frame: the serial of the client it arrived on
    // Frame: where a small payload sits in the batch's arena (inArena set).
    bool inArena = false;
    size_t offset = 0, length = 0;
};

namespace {
// Payloads up to this size are copied into the inbox's arena, so that the
// pool thread frees its own buffer at once and the main thread frees only
// memory it allocated itself: with one buffer per frame freed on the other
// thread, the two threads fought over the allocator's lock on every frame.
constexpr size_t kArenaFrame = 4096;
// Batch buffers are kept from one hand-over to the next; past these sizes
// (a rare burst) they are released instead, so memory follows what arrives.
constexpr size_t kKeptArenaBytes = size_t{1} << 20;
constexpr size_t kKeptEvents = 16384;
}  // namespace

struct ProtobufSocket::Link : std::enable_shared_from_this<Link> {
    std::shared_ptr<Resolver> resolver;
    std::weak_ptr<Scripts> scripts;

    mutable std::mutex mutex;
    std::shared_ptr<SocketClient> _socketClient;
    std::string ErrorMsgTip;
    bool closed = false;        // the socket is gone: no fresh client after a drop
    uint64_t clientSerial = 0;  // of the newest client made
    // Main thread only: frames that arrived on a client up to this serial
    // are not delivered, as the scripts closed that connection with
    // Disconnect() (a message belongs to the connection it arrived on).
    uint64_t abandonedThrough = 0;
    // Reports waiting for the main thread (small payloads in `arena`), and
    // whether a dispatcher action to hand them over is queued already.
    std::vector<SocketEvent> inbox;
    Bytes arena;
    bool handOverQueued = false;
    // Host I/O in flight for reproducible runs (engine/host_io.h): a connect
    // until its result, and replies while more messages went out than came
    // in (the game's exchanges are request and reply).
    std::string peer;
    engine::HostIo::Token connectIo, replyIo;
    std::int64_t repliesAwaited = 0;
    // Main thread only: the batch being handed over. Swapped with the inbox,
    // so both keep their capacity and a steady stream allocates nothing.
    std::vector<SocketEvent> batch;
    Bytes batchArena;

    std::shared_ptr<SocketClient> client() const {
        std::lock_guard lock(mutex);
        return _socketClient;
    }
    std::shared_ptr<SocketClient> MakeClient();
    Action<> DisconnectHandler();
    void OnNetConnectHandler(bool result);
    void OnNetDisconnectHandler();
    void OnReceivedMessageHandler(uint64_t client, std::vector<SocketClient::ReceivedFrame>& frames);
    // Any thread, mutex held: adds a report; queues the hand-over if none is queued.
    void PostLocked(SocketEvent event);
    // Any thread, mutex held: queues the hand-over if none is queued.
    void QueueHandOverLocked();
    // Any thread, mutex held: PostLocked, or in a reproducible run from a
    // network thread, the same at the next frame boundary.
    void PostOrHoldLocked(SocketEvent event);
    // Mutex held: no reply is awaited any more.
    void ForgetRepliesLocked() {
        repliesAwaited = 0;
        replyIo.reset();
    }
    // Main thread: gives every waiting report to the scripts, in order.
    void HandOver();
    // Main thread: empties the batch, keeping its buffers unless a burst made them large.
    void RecycleBatch();
};

namespace {
// The local clock in ticks of 100 nanoseconds.
int64_t NowTicks() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// The main thread's clock for the waits it reports, read far less often than
// once a frame: for the first frame of each read (the frames of one read
// arrived together) and then for every stride-th frame, where the stride
// doubles (up to 64) while the callbacks in between took under 0.1 ms
// together and falls back to 1 as soon as they did not. A wait is so right
// to the millisecond, except after a lone slow callback amid quick ones.
class WaitClock {
public:
    // Milliseconds waited by a frame that arrived at `arrived` (ticks).
    int64_t Waited(int64_t arrived) {
        if (!arrived) return 0;  // a reproducible run posts with no arrival time
        if (arrived != batch_ || ++since_ >= stride_) Read(arrived);
        return (now_ - arrived) / 10000;
    }

private:
    static constexpr int kMaxStride = 64;
    static constexpr int64_t kQuickTicks = 1000;  // 0.1 ms

    void Read(int64_t arrived) {
        const int64_t read = NowTicks();
        if (arrived == batch_) stride_ = read - now_ < kQuickTicks ? std::min(stride_ * 2, kMaxStride) : 1;
        now_ = read;
        batch_ = arrived;
        since_ = 0;
    }

    int64_t now_ = 0, batch_ = -1;
    int stride_ = 1, since_ = 0;
};
}  // namespace

std::shared_ptr<SocketClient> ProtobufSocket::Link::MakeClient() {
    std::weak_ptr<Link> weak = weak_from_this();
    const uint64_t serial = ++clientSerial;
    return std::make_shared<SocketClient>(
        [weak](bool result) {
            if (auto link = weak.lock()) link->OnNetConnectHandler(result);
        },
        DisconnectHandler(),
        SocketClient::BatchReceiver{[weak, serial](std::vector<SocketClient::ReceivedFrame>& frames) {
            if (auto link = weak.lock()) link->OnReceivedMessageHandler(serial, frames);
        }},
        resolver);
}

Action<> ProtobufSocket::Link::DisconnectHandler() {
    std::weak_ptr<Link> weak = weak_from_this();
    return [weak] {
        if (auto link = weak.lock()) link->OnNetDisconnectHandler();
    };
}

// All reports of one socket share one ordered inbox and one queued
// dispatcher action: a burst of frames costs one hand-over, not one each,
// and frames, connect results and disconnects reach the scripts in exactly
// the order the client reported them.
void ProtobufSocket::Link::PostLocked(SocketEvent event) {
    inbox.push_back(std::move(event));
    QueueHandOverLocked();
}

void ProtobufSocket::Link::QueueHandOverLocked() {
    if (handOverQueued) return;
    handOverQueued = true;
    std::weak_ptr<Link> weak = weak_from_this();
    Loom::QueueOnMainThread(
        [weak](std::any) {
            if (auto link = weak.lock()) link->HandOver();
        },
        {});
}

void ProtobufSocket::Link::PostOrHoldLocked(SocketEvent event) {
    if (engine::HostIo::OffMainThread()) {
        // A reproducible run has no real-time wait to report.
        event.arrived = 0;
        std::weak_ptr<Link> weak = weak_from_this();
        engine::HostIo::Deliver([weak, event] {
            if (auto link = weak.lock()) {
                std::lock_guard lock(link->mutex);
                link->PostLocked(event);
            }
        });
        return;
    }
    PostLocked(std::move(event));
}

void ProtobufSocket::Link::HandOver() {
    {
        std::lock_guard lock(mutex);
        batch.swap(inbox);
        batchArena.swap(arena);
        handOverQueued = false;
    }
    auto s = scripts.lock();
    WaitClock clock;
    size_t i = 0;
    try {
        for (; s && i < batch.size(); ++i) {
            SocketEvent& event = batch[i];
            switch (event.kind) {
                case SocketEvent::Kind::Frame:
                    // A script callback takes the payload straight from the
                    // arena or from the buffer it was received into: the Lua
                    // string is the only copy, and no byte array is made.
                    if (auto* script = s->OnReceivedMessage.target<script::ScriptCallback<void(Bytes, int64_t)>>();
                        script && event.client > abandonedThrough) {
                        const int64_t waited = clock.Waited(event.arrived);
                        const std::string_view payload =
                            event.inArena
                                ? std::string_view(reinterpret_cast<const char*>(batchArena.data()) + event.offset,
                                                   event.length)
                                : event.data.view();
                        try {
                            script->function.Call<void>(payload, waited);
                        } catch (const script::LuaError& e) {
                            // Named and logged as any script callback's failure is.
                            script::detail::ReportCallbackError(script->function, e);
                        }
                        // Freed here, not with the batch, so a burst of large
                        // frames never holds more than the one in use.
                        event.data = Payload();
                    } else if (s->OnReceivedMessage && event.client > abandonedThrough) {
                        Bytes payload =
                            event.inArena
                                ? Bytes(batchArena.begin() + static_cast<std::ptrdiff_t>(event.offset),
                                        batchArena.begin() + static_cast<std::ptrdiff_t>(event.offset + event.length))
                                : Bytes(event.data);
                        event.data = Payload();
                        const int64_t waited = clock.Waited(event.arrived);
                        s->OnReceivedMessage(std::move(payload), waited);
                    }
                    break;
                case SocketEvent::Kind::Connect:
                    if (s->onConnectSuccess) {
                        // Cleared before the call, so a callback that
                        // connects again may store a new one.
                        Action<bool> callback = std::move(s->onConnectSuccess);
                        s->onConnectSuccess = nullptr;
                        callback(event.result);
                    }
                    break;
                case SocketEvent::Kind::Disconnect:
                    Util::Helper::InvokeAction(s->onDisconnectSocket);
                    break;
            }
        }
    } catch (...) {
        // A failing script callback leaves this pass (the engine logs it);
        // the reports after it are kept, in order, ahead of any newer ones,
        // for the next pass. Their payloads leave the arena, which is reused.
        std::vector<SocketEvent> rest;
        for (size_t j = i + 1; j < batch.size(); ++j) {
            SocketEvent& event = batch[j];
            if (event.inArena) {
                event.data = Payload(batchArena.data() + event.offset, event.length);
                event.inArena = false;
            }
            rest.push_back(std::move(event));
        }
        RecycleBatch();
        std::lock_guard lock(mutex);
        inbox.insert(inbox.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        if (!inbox.empty() && !handOverQueued) {
            handOverQueued = true;
            std::weak_ptr<Link> weak = weak_from_this();
            Loom::QueueOnMainThread(
                [weak](std::any) {
                    if (auto link = weak.lock()) link->HandOver();
                },
                {});
        }
        throw;
    }
    RecycleBatch();
}

void ProtobufSocket::Link::RecycleBatch() {
    batch.clear();
    batchArena.clear();
    if (batch.capacity() > kKeptEvents) batch = {};
    if (batchArena.capacity() > kKeptArenaBytes) batchArena = {};
}

// The frames of one read completed together: one clock reading and one
// lock serve them all.
void ProtobufSocket::Link::OnReceivedMessageHandler(uint64_t client, std::vector<SocketClient::ReceivedFrame>& frames) {
    const int64_t arrived = NowTicks();
    std::lock_guard lock(mutex);
    if (engine::HostIo::OffMainThread()) {
        for (auto& frame : frames) {
            SocketEvent event{SocketEvent::Kind::Frame, false, {}, arrived, client};
            event.data = frame.inPayload ? std::move(frame.payload) : Payload(frame.view.data(), frame.view.size());
            PostOrHoldLocked(std::move(event));
            if (repliesAwaited > 0 && --repliesAwaited == 0) replyIo.reset();
        }
        return;
    }
    const auto received = static_cast<int64_t>(frames.size());
    if (repliesAwaited > 0) {
        repliesAwaited = std::max<int64_t>(0, repliesAwaited - received);
        if (repliesAwaited == 0) replyIo.reset();
    }
    for (auto& frame : frames) {
        SocketEvent& event = inbox.emplace_back(SocketEvent{SocketEvent::Kind::Frame, false, {}, arrived, client});
        const std::span<const uint8_t> bytes = frame.bytes();
        if (bytes.size() <= kArenaFrame) {
            event.inArena = true;
            event.offset = arena.size();
            event.length = bytes.size();
            arena.insert(arena.end(), bytes.begin(), bytes.end());
        } else if (frame.inPayload) {
            event.data = std::move(frame.payload);
        } else {
            event.data = Payload(bytes.data(), bytes.size());
        }
    }
    QueueHandOverLocked();
}

void ProtobufSocket::Link::OnNetConnectHandler(bool result) {
    std::string tip;
    {
        std::lock_guard lock(mutex);
        tip = ErrorMsgTip;
    }
    if (result) engine::LogInfo(tip + " Socket is connected !!! ");
    else engine::LogWarning(tip + " Socket is connected Error !!!");
    std::lock_guard lock(mutex);
    PostOrHoldLocked({SocketEvent::Kind::Connect, result, {}, 0});
    connectIo.reset();
}

void ProtobufSocket::Link::OnNetDisconnectHandler() {
    std::shared_ptr<SocketClient> old;
    {
        std::lock_guard lock(mutex);
        if (closed) return;
        // The client gave up its disconnect callback before calling us, so
        // one that holds a callback again was re-armed by a ConnectToServer
        // that came in between (it does so under this lock): that attempt
        // runs on this client, which stays. Replacing it would drop the
        // attempt with no report at all.
        if (!_socketClient || !_socketClient->HasDisconnectCallback()) {
            // The reporting client is released after the lock; its own
            // completion keeps it alive until it has finished reporting.
            old = std::move(_socketClient);
            _socketClient = MakeClient();
        }
        PostOrHoldLocked({SocketEvent::Kind::Disconnect, false, {}, 0});
        ForgetRepliesLocked();
    }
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
        link_->connectIo.reset();
        link_->ForgetRepliesLocked();
    }
    if (client) client->ConnectClose(false);
}

bool ProtobufSocket::ConnectToServer(const std::string& address, int port, Action<bool> onConnect) {
    scripts_->onConnectSuccess = std::move(onConnect);
    std::shared_ptr<SocketClient> client;
    {
        // Chosen and re-armed under the lock that the replacement of a
        // dropped client takes, so the two cannot interleave.
        std::lock_guard lock(link_->mutex);
        client = link_->_socketClient;
        // A Disconnect (or a drop not yet handed over) used up the client's
        // disconnect callback; a new connection is reported when it drops,
        // like any other.
        if (!client->IsConnected() && !client->HasDisconnectCallback())
            client->SetDisconnectCallback(link_->DisconnectHandler());
        link_->peer = address + ":" + std::to_string(port);
        link_->connectIo = engine::HostIo::Begin("connecting to " + link_->peer);
    }
    const bool started = client->ConnectServer(address, port);
    if (!started) {
        std::lock_guard lock(link_->mutex);
        link_->connectIo.reset();
    }
    return started;
}

// The closed client is replaced by a fresh one, so that frames it had
// already received (waiting for the main thread, or still being cut from
// its last read) can be told from those of any later connection and are
// dropped; a drop by the server, by contrast, delivers what came before it.
void ProtobufSocket::Disconnect() {
    std::shared_ptr<SocketClient> old;
    {
        std::lock_guard lock(link_->mutex);
        link_->connectIo.reset();
        link_->ForgetRepliesLocked();
        old = std::move(link_->_socketClient);
        link_->abandonedThrough = link_->clientSerial;
        link_->_socketClient = link_->MakeClient();
    }
    if (old) old->ConnectClose(false);
}

void ProtobufSocket::sendMsg(const Bytes& buff) {
    auto client = link_->client();
    if (client->IsConnected()) {
        std::lock_guard lock(link_->mutex);
        if (link_->repliesAwaited++ == 0) link_->replyIo = engine::HostIo::Begin("a reply from " + link_->peer);
    }
    client->WriteMessage(buff);
}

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
