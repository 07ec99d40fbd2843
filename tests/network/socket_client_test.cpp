// The socket client against loopback servers that misbehave on purpose:
// odd splits of the stream, closes and resets, refusals, silence, and the
// client's own misuse. Each case waits on the callbacks, never on sleeps.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/log.h"
#include "loopback_peer.h"
#include "network/network_pool.h"
#include "network/socket_client.h"

namespace {

using network::Bytes;
using network::SocketClient;
using namespace nettest;
using engine::LogLevel;

// Drives a SocketClient over real loopback sockets, with the test playing the server. A case
// starts an attempt with ConnectServer, takes the server's side from the listener as a Peer, makes
// that side act, and then checks what reached the Events recorder and the log. Results arrive
// through callbacks, so a check comes after a wait on Events, on the peer or on the log. Cases
// that loop over a table make a fresh Events per round, while the listener and the log capture are
// shared by the whole test. ResolvingTest adds a resolver that the test controls, for attempts
// that begin with a host name.
class SocketClientTest : public ::testing::Test {
protected:
    // The client reports into the fixture's `events`, so a test that connects more than once must
    // call events.Reset() or count from the number already recorded.
    std::shared_ptr<SocketClient> MakeClient(std::shared_ptr<network::Resolver> resolver = nullptr) {
        return ClientFor(events, std::move(resolver));
    }
    // Connects `client` to the listener and returns the server's side.
    std::unique_ptr<Peer> Connect(SocketClient& client, Listener& listener) {
        // True only means that the attempt has started. A refused port returns true here as well
        // and shows up later as a false in the connect callback.
        EXPECT_TRUE(client.ConnectServer("127.0.0.1", listener.port()));
        // gtest's ASSERT macros need a function returning void, so this helper records failures
        // with EXPECT and goes on. The caller gets a null peer if Accept failed.
        auto peer = listener.Accept();
        EXPECT_TRUE(peer);
        EXPECT_TRUE(events.WaitConnects(1));
        // Compares the whole history, not just the last entry, so the helper fits only the first
        // connection recorded in `events`.
        EXPECT_EQ(events.connects(), std::vector<bool>{true});
        return peer;
    }

    // Members are destroyed in reverse order, after the locals of the test body: the listener goes
    // first and the log capture last, so it still takes lines logged while the others go down.
    engine::LogCapture log;
    Events events;
    Listener listener;
};

// What the server writes, and the payloads that must come out in order.
struct StreamCase {
    const char* name;
    std::function<void(Peer&)> send;
    // The size of this list is also the number of frames the loop waits for, so an empty payload
    // must be listed like the others.
    std::vector<Bytes> expected;
};

TEST_F(SocketClientTest, OddlySplitStreamsDeliverWholeFramesInOrder) {
    Bytes big(100000);
    // The values wrap at 256, so byte 256 is 0 again and the last byte, 99999, is 159. A lost or
    // misplaced piece therefore shows in the comparison unless it shifts the data by a multiple of
    // 256.
    std::iota(big.begin(), big.end(), 0);
    Bytes third = Frame(B("three"));
    std::vector<StreamCase> cases = {
        {"two and a half frames in one write, then the rest",
         [&](Peer& p) {
             // The frame of "three" is nine bytes, four of length and five of text. The cut after
             // five leaves the full header and the "t" in the first write, so the client must keep
             // a begun payload between reads.
             p.Send(Concat({Frame(B("one")), Frame(B("two")), Bytes(third.begin(), third.begin() + 5)}));
             p.Send(Bytes(third.begin() + 5, third.end()));
         },
         {B("one"), B("two"), B("three")}},
        {"a frame in one-byte writes",
         [&](Peer& p) {
             // Sixteen writes, four for the header and twelve for the text, so the length itself
             // can arrive in parts. TCP may still merge some of them, and the case holds either
             // way.
             for (uint8_t b : Frame(B("byte by byte"))) p.Send(Bytes{b});
         },
         {B("byte by byte")}},
        {"a zero-length frame, delivered once a further byte follows",
         [&](Peer& p) {
             // The empty frame is just four zero bytes. The header of "after" in the same write
             // supplies the further byte that releases it.
             p.Send(Concat({Frame(Bytes()), Frame(B("after"))}));
         },
         {Bytes(), B("after")}},
        {"a 100000-byte frame over several reads", [&](Peer& p) { p.SendFrame(big); }, {big}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Events fresh;
        auto client = ClientFor(fresh);
        ASSERT_TRUE(client->ConnectServer("127.0.0.1", listener.port()));
        auto peer = listener.Accept();
        ASSERT_TRUE(peer);
        c.send(*peer);
        ASSERT_TRUE(fresh.WaitFrames(c.expected.size()));
        EXPECT_EQ(fresh.frames(), c.expected);
        // The connect result is awaited only after the frames, so the case demands nothing about
        // which of the two is reported first.
        ASSERT_TRUE(fresh.WaitConnects(1));
        EXPECT_EQ(fresh.connects(), std::vector<bool>{true});
        // A close with false is silent: the peer sees the connection end, but the disconnect count
        // must stay at zero.
        client->ConnectClose(false);
        EXPECT_TRUE(peer->WaitClosedByClient());
        EXPECT_EQ(fresh.disconnects(), 0);
    }
}

// The server ends the connection: the disconnect callback runs once, no
// partial frame comes out, and the error line names the cause.
struct EndCase {
    const char* name;
    std::function<void(Peer&)> end;
    // Only the tail of the line. The loop puts the host and port in front, because the port is
    // known only at run time.
    const char* logged;
};

TEST_F(SocketClientTest, ServerEndingTheConnectionReportsOneDisconnect) {
    std::vector<EndCase> cases = {
        {"closes in the middle of a frame",
         [](Peer& p) {
             // The frame has 54 bytes and 20 are sent: the header and 16 of the 50 payload bytes.
             // Those 16 must be dropped, not delivered as a short frame.
             Bytes f = Frame(Bytes(50, 7));
             p.Send(Bytes(f.begin(), f.begin() + 20));
             p.Close();
         },
         "disconnected :[ bytesRead < 1 ]"},
        {"sends a lone four-byte header and closes",
         [](Peer& p) {
             // Announces nine bytes and sends none of them, so the client ends with a complete
             // header and no payload.
             p.Send(Bytes{0, 0, 0, 9});
             p.Close();
         },
         "disconnected :[ bytesRead < 1 ]"},
        {"resets the connection", [](Peer& p) { p.Reset(); }, "disconnected :[ Connection reset by peer ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases expect the same text with the same port. Without clearing, the line
        // of the first would satisfy the second.
        log.Clear();
        Events fresh;
        auto client = ClientFor(fresh);
        ASSERT_TRUE(client->ConnectServer("127.0.0.1", listener.port()));
        auto peer = listener.Accept();
        // Waiting for the connect result first makes sure the server's act hits an established
        // connection and not an attempt still in progress.
        ASSERT_TRUE(peer && fresh.WaitConnects(1));
        c.end(*peer);
        ASSERT_TRUE(fresh.WaitDisconnects(1));
        // These checks do not wait, so the client must have dropped its connected state and
        // written its error line by the time the disconnect is counted.
        EXPECT_FALSE(client->IsConnected());
        EXPECT_TRUE(fresh.frames().empty());
        EXPECT_TRUE(log.Contains(LogLevel::Error, std::string(" SocketClient 127.0.0.1:") +
                                                      std::to_string(listener.port()) + " " + c.logged))
            << c.logged;
        // The callback is used up: closing again reports nothing more.
        client->ConnectClose(true);
        EXPECT_EQ(fresh.disconnects(), 1);
    }
}

TEST_F(SocketClientTest, RefusedConnectReportsFalseOnce) {
    auto client = MakeClient();
    RefusingPort refusing;
    int port = refusing;
    ASSERT_TRUE(client->ConnectServer("127.0.0.1", port));
    ASSERT_TRUE(events.WaitConnects(1));
    EXPECT_EQ(events.connects(), std::vector<bool>{false});
    EXPECT_TRUE(log.Has(LogLevel::Error, "OnConnectedHandler : 127.0.0.1 , " + std::to_string(port)));
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(events.disconnects(), 0);
}

TEST_F(SocketClientTest, ServerThatNeverAcceptsOrAnswersStillConnectsAndCanBeClosed) {
    // The kernel completes the handshake into the backlog: the client is
    // connected, its frame goes out, nothing ever comes back.
    auto client = MakeClient();
    ASSERT_TRUE(client->ConnectServer("127.0.0.1", listener.port()));
    ASSERT_TRUE(events.WaitConnects(1));
    EXPECT_EQ(events.connects(), std::vector<bool>{true});
    client->WriteMessage(B("hello?"));
    auto peer = listener.Accept();  // accepts late, reads, never answers
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->ReadFrame(), B("hello?"));
    // Silence alone must not end a connection; only the close below does.
    EXPECT_TRUE(client->IsConnected());
    client->ConnectClose(false);
    EXPECT_TRUE(peer->WaitClosedByClient());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(events.frames().empty());
    EXPECT_EQ(events.disconnects(), 0);
}

TEST_F(SocketClientTest, WritesFramesWithBigEndianLengths) {
    auto client = MakeClient();
    auto peer = Connect(*client, listener);
    // 300 is 0x012C, so the length has two different non-zero bytes and a little-endian header, 2C
    // 01 00 00, would fail the comparison.
    Bytes payload(300, 0x5A);
    client->WriteMessage(payload);
    // An empty payload is still a frame and goes out as its header alone, which makes the expected
    // total 304 + 4 = 308 bytes.
    client->WriteMessage(Bytes());
    Bytes wire = peer->Read(304 + 4);
    ASSERT_EQ(wire.size(), 308u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 304), payload);
    EXPECT_EQ(Bytes(wire.begin() + 304, wire.end()), (Bytes{0, 0, 0, 0}));
}

// Frames larger than the socket buffer are written in pieces; frames sent
// back to back must still reach the wire whole and in order.
TEST_F(SocketClientTest, LargeWritesBackToBackDoNotInterleave) {
    auto client = MakeClient();
    auto peer = Connect(*client, listener);
    const int count = 6;
    // All 18 MiB are handed over before this thread reads anything, so WriteMessage must queue and
    // return. If it waited for the server, the test would hang as soon as the socket buffers were
    // full.
    for (int i = 0; i < count; ++i) client->WriteMessage(Bytes(3 << 20, static_cast<uint8_t>(i)));
    for (int i = 0; i < count; ++i) {
        auto frame = peer->ReadFrame(30s);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), size_t{3} << 20);
        // Frame i is filled with the byte i, so a count equal to the full size proves both its
        // place in the order and that no other frame's bytes got in.
        EXPECT_EQ(std::count(frame->begin(), frame->end(), static_cast<uint8_t>(i)), 3 << 20) << "frame " << i;
    }
}

TEST_F(SocketClientTest, MisuseIsRefusedWithItsLogLines) {
    auto client = MakeClient();
    client->WriteMessage(B("too early"));
    EXPECT_TRUE(log.Has(LogLevel::Error, "WriteMessage failed :::  client.connected----->>false"));

    auto peer = Connect(*client, listener);
    // A second attempt on a connected client is turned down at once, and the existing connection
    // stays as it is.
    EXPECT_FALSE(client->ConnectServer("127.0.0.1", listener.port()));
    EXPECT_TRUE(log.Has(LogLevel::Warning, " WARNNING ---> SocketClient is connected !!! "));
    EXPECT_TRUE(log.Has(LogLevel::Info, " ConnectServer ( 127.0.0.1 , " + std::to_string(listener.port()) + " ) "));
    EXPECT_TRUE(log.Has(LogLevel::Info, "!ConnectServer:127.0.0.1 , " + std::to_string(listener.port())));

    // Closing while a read is outstanding: no callback, the read's failure is logged.
    client->ConnectClose(false);
    EXPECT_FALSE(client->IsConnected());
    // The callback is gone as soon as ConnectClose returns, so the outstanding read has nobody to
    // report its failure to.
    EXPECT_FALSE(client->HasDisconnectCallback());
    EXPECT_TRUE(peer->WaitClosedByClient());
    EXPECT_EQ(events.disconnects(), 0);
    client->WriteMessage(B("too late"));
    // A lower bound, because the failed read logs at a time of its own, besides the early and the
    // late write.
    EXPECT_EQ(log.texts(LogLevel::Error).size() >= 2, true);
}

TEST_F(SocketClientTest, Ipv6LiteralConnectsWithoutResolving) {
    std::unique_ptr<Listener> v6;
    // Declared outside the try block so that the listener outlives it; the constructor throws
    // where ::1 cannot be bound.
    try {
        v6 = std::make_unique<Listener>("::1");
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    auto client = MakeClient();
    ASSERT_TRUE(client->ConnectServer("::1", v6->port()));
    auto peer = v6->Accept();
    ASSERT_TRUE(peer && events.WaitConnects(1));
    EXPECT_EQ(events.connects(), std::vector<bool>{true});
    // Name lookups log this text, so its absence shows that the literal went straight to the
    // connect.
    EXPECT_FALSE(log.Contains(LogLevel::Info, "BeginGetHostEntry"));
    peer->SendFrame(B("v6"));
    ASSERT_TRUE(events.WaitFrames(1));
    EXPECT_EQ(events.frames()[0], B("v6"));
}

// Names are answered from the table a test fills before connecting, so no real DNS server is
// asked.
class ResolvingTest : public SocketClientTest {
protected:
    std::shared_ptr<network::StaticResolver> resolver = std::make_shared<network::StaticResolver>();
    static asio::ip::address A(const char* text) { return asio::ip::make_address(text); }
};

// 127.0.0.2 and 127.0.0.3 are loopback too, with nothing bound there.
TEST_F(ResolvingTest, FirstTwoCandidatesRefuseAndTheThirdConnects) {
    resolver->Add("game.test", {A("127.0.0.2"), A("127.0.0.3"), A("127.0.0.1")});
    auto client = MakeClient(resolver);
    ASSERT_TRUE(client->ConnectServer("game.test", listener.port()));
    auto peer = listener.Accept();
    // The two refusals before the success are only logged. The scripts see a single result for the
    // whole list.
    ASSERT_TRUE(peer && events.WaitConnects(1));
    EXPECT_EQ(events.connects(), std::vector<bool>{true});
    std::string port = std::to_string(listener.port());
    EXPECT_TRUE(log.Has(LogLevel::Info, "BeginGetHostEntry( game.test ) "));
    EXPECT_TRUE(log.Has(LogLevel::Info, "IpAddress:127.0.0.2|127.0.0.3|127.0.0.1"));
    EXPECT_TRUE(log.Has(LogLevel::Error, "OnConnectedHandler : 127.0.0.2 , " + port));
    EXPECT_TRUE(log.Has(LogLevel::Error, "OnConnectedHandler : 127.0.0.3 , " + port));
    EXPECT_TRUE(client->IsConnected());
    // The winner was the last of the three, so no candidate is left over.
    EXPECT_TRUE(client->addressList().empty());
    peer->SendFrame(B("third time lucky"));
    ASSERT_TRUE(events.WaitFrames(1));
    EXPECT_EQ(events.connects().size(), 1u);
}

TEST_F(ResolvingTest, AllCandidatesRefuseReportsFalseOnceAfterThreeLines) {
    RefusingPort refusing;
    int port = refusing;
    resolver->Add("game.test", {A("127.0.0.2"), A("127.0.0.3"), A("127.0.0.1")});
    auto client = MakeClient(resolver);
    ASSERT_TRUE(client->ConnectServer("game.test", port));
    ASSERT_TRUE(events.WaitConnects(1));
    EXPECT_EQ(events.connects(), std::vector<bool>{false});
    size_t lines = 0;
    // rfind with position 0 can match only at the start, so this counts the lines beginning with
    // the prefix, one for each refused address.
    for (const auto& t : log.texts(LogLevel::Error))
        if (t.rfind("OnConnectedHandler : ", 0) == 0) ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(events.disconnects(), 0);
}

// An unknown name and a name without addresses call neither callback: the
// scripts' own time-out is the only way they learn of it.
TEST_F(ResolvingTest, UnresolvableNamesCallNoCallback) {
    resolver->Add("empty.test", {});
    // With no callback to wait on, the log line is the only sign that the attempt is over.
    LogWaiter waiter;
    for (const char* name : {"empty.test", "unknown.test"}) {
        SCOPED_TRACE(name);
        log.Clear();
        auto client = MakeClient(resolver);
        ASSERT_TRUE(client->ConnectServer(name, 4000));
        // An answer without addresses and a failed lookup end in the same line but give different
        // causes.
        std::string expected = std::string(name) == "empty.test" ? "DNS Error!" : "Host not found";
        ASSERT_TRUE(
            waiter.WaitContains(LogLevel::Error, " SocketClient " + std::string(name) + ":4000 disconnected :[ "));
        EXPECT_TRUE(log.Contains(LogLevel::Error, expected));
        EXPECT_TRUE(events.connects().empty());
        EXPECT_EQ(events.disconnects(), 0);
        EXPECT_FALSE(client->IsConnected());
        // Not connected, so a new attempt may start at once.
        EXPECT_TRUE(client->ConnectServer("127.0.0.1", listener.port()));
        ASSERT_TRUE(events.WaitConnects(1));
        client->ConnectClose(false);
        // Both rounds share `events`, and the second one again expects an empty connect list.
        events.Reset();
    }
}

// Closing while the name is still being resolved abandons that attempt.
TEST_F(ResolvingTest, CloseDuringResolutionAbandonsTheAttempt) {
    struct HeldResolver : network::Resolver {
        // Keeps the client's handler, so the test itself decides when the answer comes.
        Handler held;
        void AsyncResolve(const std::string&, Handler h) override { held = std::move(h); }
    };
    auto held = std::make_shared<HeldResolver>();
    auto client = MakeClient(held);
    ASSERT_TRUE(client->ConnectServer("slow.test", listener.port()));
    client->ConnectClose(true);
    // A successful answer with a usable address, given after the close. It runs on this thread, so
    // the checks below need no wait.
    held->held({}, {A("127.0.0.1")});
    EXPECT_FALSE(client->IsConnected());
    EXPECT_FALSE(log.Contains(LogLevel::Info, "!ConnectServer"));
    // Showing that nothing arrives takes a bounded wait; 100 ms keeps it short.
    EXPECT_FALSE(listener.Accept(100ms));  // nothing was attempted
    EXPECT_TRUE(events.connects().empty());
}

TEST_F(SocketClientTest, ThousandConnectAndCloseCyclesLeaveNothingBehind) {
    // One cycle first, so the shared pool's threads exist before counting.
    {
        auto client = MakeClient();
        auto peer = Connect(*client, listener);
        client->ConnectClose(false);
    }
    // Taken after the first client and peer have gone out of scope, so the baseline holds only
    // what stays, such as the pool and the listener.
    size_t fds = OpenDescriptors();
    size_t threads = ThreadCount();
    auto client = MakeClient();
    for (int i = 0; i < 1000; ++i) {
        // The list keeps growing through the test. The first cycle already finds the warm-up's
        // entry and so waits for the second.
        size_t before = events.connects().size();
        ASSERT_TRUE(client->ConnectServer("127.0.0.1", listener.port())) << "cycle " << i;
        ASSERT_TRUE(events.WaitConnects(before + 1)) << "cycle " << i;
        ASSERT_TRUE(events.connects().back()) << "cycle " << i;
        auto peer = listener.Accept();
        ASSERT_TRUE(peer);
        client->ConnectClose(false);
    }
    // The baseline was taken without a client, so this one must be gone before the counts are
    // compared.
    client.reset();
    // The closes are immediate on the client's side; the server's sockets
    // went with each cycle's peer.
    EXPECT_EQ(OpenDescriptors(), fds);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(events.disconnects(), 0);
}

}  // namespace
