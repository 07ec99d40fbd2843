// The scripts' connection: every report arrives on the main thread through
// the dispatcher, a dropped connection is replaced by a fresh client, and a
// socket the scripts let go of is never called back.
#include <gtest/gtest.h>

#include <thread>

#include "loopback_peer.h"
#include "network/loom.h"
#include "network/protobuf_socket.h"
#include "network/socket_client.h"
#include "support/engine_steps.h"

namespace {

using engine::LogLevel;
using network::Bytes;
using network::ProtobufSocket;
using namespace nettest;

class ProtobufSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        Loom::Initialize();
        mainThread = std::this_thread::get_id();
        socket = std::make_unique<ProtobufSocket>([this] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            ++disconnects;
        });
        socket->OnReceivedMessage([this](Bytes payload, int64_t waited) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            EXPECT_GE(waited, 0);
            received.push_back(std::move(payload));
        });
    }
    // Runs frames until `done` holds, bounded by real time.
    bool StepUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            engine.StepFrames();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    Action<bool> RecordConnect() {
        return [this](bool ok) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            connects.push_back(ok);
        };
    }
    std::unique_ptr<Peer> Connect() {
        EXPECT_TRUE(socket->ConnectToServer("127.0.0.1", listener.port(), RecordConnect()));
        auto peer = listener.Accept();
        EXPECT_TRUE(StepUntil([&] { return !connects.empty(); }));
        return peer;
    }

    support::TestEngine engine;
    Listener listener;
    std::thread::id mainThread;
    std::unique_ptr<ProtobufSocket> socket;
    std::vector<bool> connects;
    std::vector<Bytes> received;
    int disconnects = 0;
};

TEST_F(ProtobufSocketTest, SendMsgPutsOneFrameOnTheWire) {
    auto peer = Connect();
    ASSERT_EQ(connects, std::vector<bool>{true});
    EXPECT_TRUE(socket->IsConnected());
    Bytes payload(300, 0x11);
    socket->sendMsg(payload);
    Bytes wire = peer->Read(304);
    ASSERT_EQ(wire.size(), 304u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, " Socket is connected !!! "));
}

TEST_F(ProtobufSocketTest, ThreeFramesInOneWriteAreThreeCallsInOrder) {
    auto peer = Connect();
    peer->Send(Concat({Frame(B("1")), Frame(B("22")), Frame(B("333"))}));
    ASSERT_TRUE(StepUntil([&] { return received.size() >= 3; }));
    EXPECT_EQ(received, (std::vector<Bytes>{B("1"), B("22"), B("333")}));
}

// Small payloads travel in a shared buffer, large ones on their own: mixed,
// they still arrive whole and in order, also across a failing callback.
TEST_F(ProtobufSocketTest, SmallAndLargeFramesKeepTheirOrder) {
    auto peer = Connect();
    Bytes large(100000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    std::vector<Bytes> sent{B("a"), large, Bytes(), B("bb"), Bytes(4096, 0x42), Bytes(4097, 0x43), B("c")};
    bool failOnce = true;
    socket->OnReceivedMessage([&](Bytes payload, int64_t) {
        received.push_back(payload);
        if (received.size() == 2 && failOnce) {
            failOnce = false;
            throw std::runtime_error("script error after the large frame");
        }
    });
    Bytes wire;
    for (const auto& p : sent) {
        Bytes f = Frame(p);
        wire.insert(wire.end(), f.begin(), f.end());
    }
    peer->Send(wire);
    ASSERT_TRUE(StepUntil([&] { return received.size() >= sent.size(); }));
    EXPECT_EQ(received, sent);
}

TEST_F(ProtobufSocketTest, ServerCloseReportsOnceOnTheMainThreadAndTheSocketConnectsAgain) {
    socket->ErrorMsgTip("[game]");
    auto peer = Connect();
    auto first = socket->socketClient();
    peer->Close();
    ASSERT_TRUE(StepUntil([&] { return disconnects == 1; }));
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_NE(socket->socketClient(), first);  // a fresh client is in place
    engine.StepFrames(3);
    EXPECT_EQ(disconnects, 1);

    connects.clear();
    auto again = Connect();
    ASSERT_EQ(connects, std::vector<bool>{true});
    again->SendFrame(B("back"));
    ASSERT_TRUE(StepUntil([&] { return received.size() == 1; }));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "[game] Socket is connected !!! "));
}

// A script that reconnects the moment IsConnected turns false can call
// ConnectToServer while the dropped client is still the current one, just
// before the fresh client takes its place. That attempt must not be lost with
// the old client: its connect callback still comes.
TEST_F(ProtobufSocketTest, ReconnectRacingTheReplacementOfADroppedClientIsNotLost) {
    auto peer = Connect();
    for (int round = 0; round < 1000; ++round) {
        peer->Close();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (socket->IsConnected() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        connects.clear();
        ASSERT_TRUE(socket->ConnectToServer("127.0.0.1", listener.port(), RecordConnect()));
        peer = listener.Accept();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(StepUntil([&] { return !connects.empty(); }, std::chrono::seconds(3))) << "round " << round;
        ASSERT_EQ(connects, std::vector<bool>{true});
        ASSERT_TRUE(StepUntil([&] { return disconnects == round + 1; }));
        ASSERT_TRUE(socket->IsConnected()) << "round " << round;
    }
}

TEST_F(ProtobufSocketTest, DisconnectIsSilentAndALaterDropIsStillReported) {
    auto peer = Connect();
    socket->Disconnect();
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_TRUE(peer->WaitClosedByClient());
    engine.StepFrames(3);
    EXPECT_EQ(disconnects, 0);

    // Connected again: a drop by the server is reported.
    connects.clear();
    auto again = Connect();
    ASSERT_EQ(connects, std::vector<bool>{true});
    again->Reset();
    ASSERT_TRUE(StepUntil([&] { return disconnects == 1; }));
}

// Payloads of a connection the script closed used to be delivered after the
// close, even after a new connection was made, as if the new server had sent them.
TEST_F(ProtobufSocketTest, PayloadsOfAConnectionClosedByDisconnectAreNeverDelivered) {
    auto peer = Connect();
    bool reconnect = true;
    socket->OnReceivedMessage([&](Bytes payload, int64_t) {
        received.push_back(payload);
        if (reconnect) {
            reconnect = false;
            socket->Disconnect();
            EXPECT_TRUE(socket->ConnectToServer("127.0.0.1", listener.port(), RecordConnect()));
        }
    });
    // All in one write: they wait for the main thread together.
    peer->Send(Concat({Frame(B("old-1")), Frame(B("old-2")), Frame(B("old-3"))}));
    ASSERT_TRUE(StepUntil([&] { return !received.empty(); }));
    auto fresh = listener.Accept();
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(StepUntil([&] { return connects.size() == 2; }));
    fresh->SendFrame(B("new-1"));
    ASSERT_TRUE(StepUntil([&] { return received.size() >= 2; }));
    engine.StepFrames(3);
    EXPECT_EQ(received, (std::vector<Bytes>{B("old-1"), B("new-1")}));

    // A drop by the server, by contrast, delivers everything sent before it.
    received.clear();
    fresh->Send(Concat({Frame(B("last-1")), Frame(B("last-2"))}));
    fresh->Close();
    ASSERT_TRUE(StepUntil([&] { return disconnects == 1; }));
    EXPECT_EQ(received, (std::vector<Bytes>{B("last-1"), B("last-2")}));
}

// A server that stopped reading made sendMsg queue without limit (up to an
// out-of-memory kill): past the bound the connection is closed instead.
TEST_F(ProtobufSocketTest, AServerThatStopsReadingGetsTheConnectionClosedAtTheWriteBound) {
    auto peer = Connect();  // never reads
    const Bytes payload(64 * 1024, 0x5A);
    size_t accepted = 0;
    while (socket->IsConnected() && accepted < 16 * network::SocketClient::kMaxQueuedWriteBytes) {
        socket->sendMsg(payload);
        accepted += payload.size();
    }
    EXPECT_FALSE(socket->IsConnected()) << "still queueing after " << accepted << " bytes";
    ASSERT_TRUE(StepUntil([&] { return disconnects == 1; }));
    EXPECT_TRUE(engine.log().Contains(LogLevel::Error, "the server is not reading"));
    // Not closed before the bound was reached (the kernel's buffers may have taken some more).
    EXPECT_GE(accepted, network::SocketClient::kMaxQueuedWriteBytes);
    socket->sendMsg(payload);
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "WriteMessage failed :::  client.connected----->>false"));
    engine.StepFrames(3);
    EXPECT_EQ(disconnects, 1);
}

TEST_F(ProtobufSocketTest, ConnectCallbackIsCalledOnceAndNotForALaterResult) {
    RefusingPort refusing;
    int port = refusing;
    ASSERT_TRUE(socket->ConnectToServer("127.0.0.1", port, RecordConnect()));
    ASSERT_TRUE(StepUntil([&] { return !connects.empty(); }));
    EXPECT_EQ(connects, std::vector<bool>{false});
    EXPECT_TRUE(engine.log().Has(LogLevel::Warning, " Socket is connected Error !!!"));
    // A second attempt with no stored callback: its result finds none.
    ASSERT_TRUE(socket->ConnectToServer("127.0.0.1", port, nullptr));
    auto& log = engine.log();
    ASSERT_TRUE(StepUntil([&] {
        auto w = log.texts(LogLevel::Warning);
        return std::count(w.begin(), w.end(), " Socket is connected Error !!!") == 2;
    }));
    engine.StepFrames(2);
    EXPECT_EQ(connects.size(), 1u);
}

TEST_F(ProtobufSocketTest, SecondConnectWhileConnectedReturnsFalseAndReplacesTheCallback) {
    auto peer = Connect();
    bool replaced = false;
    EXPECT_FALSE(socket->ConnectToServer("127.0.0.1", listener.port(), [&](bool) { replaced = true; }));
    EXPECT_TRUE(engine.log().Has(LogLevel::Warning, " WARNNING ---> SocketClient is connected !!! "));
    engine.StepFrames(2);
    EXPECT_FALSE(replaced);  // it waits for the next connect result
}

TEST_F(ProtobufSocketTest, SendWhileNotConnectedOnlyLogs) {
    socket->sendMsg(B("nobody there"));
    EXPECT_TRUE(engine.log().Has(LogLevel::Error, "WriteMessage failed :::  client.connected----->>false"));
    socket->shutdown();
    socket->shutdown2();
    EXPECT_FALSE(socket->IsConnected());
}

TEST_F(ProtobufSocketTest, UnresolvableNameCallsNeitherCallback) {
    auto resolver = std::make_shared<network::StaticResolver>();
    LogWaiter waiter;
    socket = std::make_unique<ProtobufSocket>([this] { ++disconnects; }, resolver);
    ASSERT_TRUE(socket->ConnectToServer("nowhere.test", 4000, RecordConnect()));
    ASSERT_TRUE(waiter.WaitContains(LogLevel::Error, " SocketClient nowhere.test:4000 disconnected :[ "));
    engine.StepFrames(3);
    EXPECT_TRUE(connects.empty());
    EXPECT_EQ(disconnects, 0);
}

// Frames already queued for a socket that the scripts dropped are not delivered.
TEST_F(ProtobufSocketTest, DroppedSocketIsNeverCalledBack) {
    auto peer = Connect();
    bool late = false;
    socket->OnReceivedMessage([&](Bytes, int64_t) { late = true; });
    peer->SendFrame(B("in flight"));
    auto client = socket->socketClient();
    // Wait for the frame to be queued on the dispatcher, then drop the socket.
    auto& queues = Loom::Current()->queues();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queues.ImmediateCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(queues.ImmediateCount(), 1u);
    socket.reset();
    EXPECT_FALSE(client->IsConnected());
    engine.StepFrames(2);
    EXPECT_FALSE(late);
    EXPECT_EQ(disconnects, 0);
}

// A script error in the receive callback leaves that pass (the engine logs
// it); the frames after it are not lost and keep their order.
TEST_F(ProtobufSocketTest, FailingReceiveCallbackLosesNoLaterFrames) {
    auto peer = Connect();
    socket->OnReceivedMessage([&](Bytes payload, int64_t) {
        received.push_back(payload);
        if (payload == B("bad")) throw std::runtime_error("script error in OnReceivedMessage");
    });
    peer->Send(Concat({Frame(B("one")), Frame(B("bad")), Frame(B("three")), Frame(B("four"))}));
    ASSERT_TRUE(StepUntil([&] { return received.size() >= 4; }));
    EXPECT_EQ(received, (std::vector<Bytes>{B("one"), B("bad"), B("three"), B("four")}));
    EXPECT_TRUE(engine.log().Contains(LogLevel::Error, "script error in OnReceivedMessage"));
    EXPECT_TRUE(socket->IsConnected());
}

TEST_F(ProtobufSocketTest, HandOffDelayCountsTheFramesWaitForTheMainThread) {
    auto peer = Connect();
    int64_t waited = -1;
    socket->OnReceivedMessage([&](Bytes, int64_t ms) { waited = ms; });
    peer->SendFrame(B("wait for me"));
    auto& queues = Loom::Current()->queues();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queues.ImmediateCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the main thread is busy elsewhere
    engine.StepFrames();
    EXPECT_GE(waited, 30);
    EXPECT_LT(waited, 10000);
}

// Frames that arrived together are handed over with few clock readings, yet
// each frame's wait still counts the time the callbacks before it took.
TEST_F(ProtobufSocketTest, EachFrameOfABurstCountsTheSlowCallbacksBeforeIt) {
    auto peer = Connect();
    std::vector<int64_t> waits;
    socket->OnReceivedMessage([&](Bytes, int64_t ms) {
        waits.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a slow script
    });
    peer->Send(Concat({Frame(B("1")), Frame(B("2")), Frame(B("3")), Frame(B("4")), Frame(B("5")), Frame(B("6"))}));
    auto& queues = Loom::Current()->queues();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queues.ImmediateCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the whole burst arrive
    ASSERT_TRUE(StepUntil([&] { return waits.size() >= 6; }));
    for (size_t i = 1; i < waits.size(); ++i) EXPECT_GE(waits[i], waits[i - 1] + 2) << "frame " << i;
}

}  // namespace
