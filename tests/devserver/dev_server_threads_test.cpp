// The development server as a script author runs it: the first line names
// the ports, HTTP serves the root folder, the game server echoes frames and
// obeys its control words, and SIGTERM stops it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <httplib.h>

#include "network/loopback_peer.h"
#include "network/socket_client.h"
#include "support/dev_server.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace nettest;
using engine::LogLevel;
using network::SocketClient;
using support::DevServer;

class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.WriteFile("version.txt", "1 2\n");
        server = std::make_unique<DevServer>(dir.str());
        if (!server->running()) GTEST_SKIP() << "virelune-devserver is not built";
    }
    std::shared_ptr<SocketClient> Connect(Events& events) {
        auto client = ClientFor(events);
        EXPECT_TRUE(client->ConnectServer("127.0.0.1", server->tcp()));
        EXPECT_TRUE(events.WaitConnects(1));
        return client;
    }

    engine::LogCapture log;
    support::TempDir dir;
    std::unique_ptr<DevServer> server;
};

TEST_F(DevServerTest, ServesTheRootAndEchoesFrames) {
    httplib::Client http("127.0.0.1", server->http());
    auto res = http.Get("/version.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "1 2\n");

    Events events;
    auto client = Connect(events);
    client->WriteMessage(B("hello"));
    client->WriteMessage(Bytes{0, 'p', 'i', 'n', 'g'});
    client->WriteMessage(Bytes(100000, 7));
    ASSERT_TRUE(events.WaitFrames(3));
    EXPECT_EQ(events.frames()[0], B("hello"));
    EXPECT_EQ(events.frames()[1], B("pong"));
    EXPECT_EQ(events.frames()[2], Bytes(100000, 7));
    client->ConnectClose(false);

    EXPECT_EQ(server->Terminate(), 0);
    std::string out = server->Output();
    EXPECT_NE(out.find("frame of 5 bytes, echoed"), std::string::npos) << out;
    EXPECT_NE(out.find("control \"ping\""), std::string::npos) << out;
    EXPECT_NE(out.find("stopping on SIGTERM"), std::string::npos) << out;
}

// The control words that end a connection, as the client sees them.
TEST_F(DevServerTest, CloseAndCutEndTheConnection) {
    struct Case {
        const char* word;
        const char* logged;
    };
    for (Case c : {Case{"close", "disconnected :[ bytesRead < 1 ]"},
                   Case{"cut", "disconnected :[ Connection reset by peer ]"}}) {
        SCOPED_TRACE(c.word);
        log.Clear();
        Events events;
        auto client = Connect(events);
        client->WriteMessage(B("before"));
        // A control word is a frame whose first byte is 0.
        client->WriteMessage(B(std::string(1, '\0') + c.word));
        ASSERT_TRUE(events.WaitDisconnects(1));
        EXPECT_TRUE(log.Contains(LogLevel::Error, c.logged));
        if (std::string(c.word) == "close") {
            EXPECT_EQ(events.frames(), std::vector<Bytes>{B("before")});
        }
    }
}

TEST_F(DevServerTest, StallKeepsTheConnectionButAnswersNothing) {
    Events events;
    auto client = Connect(events);
    client->WriteMessage(Bytes{0, 's', 't', 'a', 'l', 'l'});
    client->WriteMessage(Bytes{0, 'p', 'i', 'n', 'g'});
    EXPECT_FALSE(events.WaitUntil([](const Events& e) { return !e.framesLocked().empty(); }, 300ms));
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(events.disconnects(), 0);
}

// Idle keep-alive connections hold nothing on the server: a new client is
// served at once however many earlier ones keep their connection open.
TEST_F(DevServerTest, IdleKeepAliveConnectionsDoNotHoldBackNewClients) {
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < 64; ++i) {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server->http());
        c->set_keep_alive(true);
        auto res = c->Get("/version.txt");
        ASSERT_TRUE(res) << "client " << i;
        EXPECT_EQ(res->status, 200);
        idle.push_back(std::move(c));
    }
    httplib::Client fresh("127.0.0.1", server->http());
    fresh.set_connection_timeout(2);
    fresh.set_read_timeout(2);
    auto started = std::chrono::steady_clock::now();
    auto res = fresh.Get("/version.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "1 2\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The idle ones are still served on their own connections.
    auto again = idle.front()->Get("/version.txt");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

// What a request gets: files under the root only, GET and HEAD only.
TEST(DevServerHttp, ServesFilesUnderTheRootOnly) {
    support::TempDir dir;
    dir.WriteFile("secret.txt", "outside\n");
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
    dir.WriteFile("root/version.txt", "1 2\n");
    dir.WriteFile("root/a b/big.bin", big);
    DevServer server((dir.path() / "root").string());
    if (!server.running()) GTEST_SKIP() << "virelune-devserver is not built";

    httplib::Client http("127.0.0.1", server.http());
    auto res = http.Get("/a%20b/big.bin");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(res->body == big) << "got " << res->body.size() << " bytes";
    res = http.Head("/version.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Length"), "4");
    EXPECT_TRUE(res->body.empty());

    // Raw requests, so that no client tidies the path first.
    struct Case {
        std::string request;
        std::string statusLine;
    };
    const Case cases[] = {
        {"GET /missing.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
        {"GET /../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
        {"GET /%2e%2e/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404"},
        {"GET /version.txt%00 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"POST /version.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405"},
        {"GET version.txt HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
        {"GET /version.txt?v=2 HTTP/1.0\r\n\r\n", "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(server.http())});
        asio::write(s, asio::buffer(c.request));
        s.shutdown(asio::ip::tcp::socket::shutdown_send);
        // The reply is read until the server closes, but never waited for
        // without bound: a connection the server keeps open after answering
        // must not hang the suite.
        timeval limit{5, 0};
        ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string reply;
        char buf[4096];
        for (std::error_code ec;;) {
            size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec) break;
            reply.append(buf, n);
        }
        EXPECT_EQ(reply.substr(0, c.statusLine.size()), c.statusLine) << c.request;
        EXPECT_EQ(reply.find("outside"), std::string::npos) << c.request;
    }
}

}  // namespace
