// The debugger's socket end on its own thread: what a client sends reaches
// the main thread in order, what the main thread sends reaches the client,
// and a client's coming, going and breaking the framing are told as such.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "debugger/dap_client.h"
#include "debugger/dap_server.h"
#include "debugger/dap_wire.h"
#include "engine/log.h"

using debugger::DapServer;
using debugger::Incoming;
using debugtest::Client;
using namespace std::chrono_literals;

namespace {

// Takes from the server until `count` items have come, or a few seconds pass.
std::vector<Incoming> TakeAtLeast(DapServer& server, std::size_t count) {
    std::vector<Incoming> all;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (all.size() < count && std::chrono::steady_clock::now() < until)
        for (auto& in : server.Take(100ms)) all.push_back(std::move(in));
    return all;
}

TEST(DapServer, CarriesMessagesBothWaysInOrder) {
    engine::LogCapture log;
    DapServer server("127.0.0.1", 0);
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    for (int i = 1; i <= 20; ++i) client.Write(debugger::FrameMessage(R"({"seq":)" + std::to_string(i) + "}"));
    const auto got = TakeAtLeast(server, 21);
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got[0].kind, Incoming::Kind::Connected);
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(got[i].kind, Incoming::Kind::Message);
        EXPECT_EQ(got[i].message["seq"], i);
    }
    // Sent from two threads at once: every message arrives whole.
    std::thread other([&] {
        for (int i = 0; i < 50; ++i) server.Send({{"from", "other"}, {"i", i}});
    });
    for (int i = 0; i < 50; ++i) server.Send({{"from", "main"}, {"i", i}});
    other.join();
    server.Flush(5s);
    debugger::DapReader reader;
    reader.Feed(client.Read(1s));
    int main = 0, others = 0;
    while (auto body = reader.Next()) {
        const auto m = nlohmann::json::parse(*body);
        (m["from"] == "main" ? main : others)++;
    }
    EXPECT_EQ(main, 50);
    EXPECT_EQ(others, 50);
}

TEST(DapServer, TellsOfBrokenFramingAndLeavingAndTurnsASecondClientAway) {
    engine::LogCapture log;
    DapServer server("127.0.0.1", 0);
    {
        Client first(server.port());
        ASSERT_EQ(TakeAtLeast(server, 1).at(0).kind, Incoming::Kind::Connected);
        Client second(server.port());
        bool ended = false;
        second.Read(3s, &ended);
        EXPECT_TRUE(ended) << "the second client is closed";
        first.Write("Content-Length: many\r\n\r\n");
        const auto got = TakeAtLeast(server, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, Incoming::Kind::Disconnected);
        EXPECT_NE(got[0].text.find("Content-Length is not a number"), std::string::npos) << got[0].text;
    }
    Client third(server.port());
    ASSERT_EQ(TakeAtLeast(server, 1).at(0).kind, Incoming::Kind::Connected);
    third.Close();
    const auto left = TakeAtLeast(server, 1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].kind, Incoming::Kind::Disconnected);
    EXPECT_NE(left[0].text.find("left"), std::string::npos);
}

TEST(DapServer, RefusesAnAddressItCannotHave) {
    EXPECT_THROW(DapServer("not an address", 0), std::runtime_error);
    DapServer first("127.0.0.1", 0);
    EXPECT_THROW(DapServer("127.0.0.1", first.port()), std::runtime_error);
}

}  // namespace
