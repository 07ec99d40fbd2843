// CS.network.ProtobufSocket as a script uses it: byte payloads both ways
// (zero bytes included), callbacks on the main thread, the members the
// scripts know and no others, and no call into an environment that is gone.
#include <gtest/gtest.h>

#include <set>

#include "network/network_bindings.h"
#include "loopback_peer.h"
#include "network/loom.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "support/engine_steps.h"

namespace {

using namespace nettest;
using engine::LogLevel;

// Runs a Lua script that owns a bound socket against a real loopback listener, and checks the
// notes its callbacks leave. The constructor registers the bindings, builds the environment from
// that registry and defines the script's sock, connect and events. Tests then evaluate snippets,
// play the server through a Peer and step frames until events reaches an expected length. That
// list only grows during a test, so the expected indexes and counts run on from one step to the
// next.
class NetworkBindingsTest : public ::testing::Test {
protected:
    NetworkBindingsTest() {
        script::RegisterNetworkBindings(registry);
        Loom::Initialize();
        script::LuaEnvOptions options;
        options.registry = &registry;
        options.name = "main";
        env = std::make_unique<script::LuaEnv>(options);
        env->SetGlobal("PORT", listener.port());
        // The notes keep details a plain string would hide: %q makes zero bytes visible, and
        // math.type tells an integer wait from a float.
        env->DoString(R"(
            events = {}
            local function note(text) events[#events + 1] = text end
            sock = CS.network.ProtobufSocket(function() note("disconnected") end)
            sock.ErrorMsgTip = "[lua]"
            sock.OnReceivedMessage = function(bytes, waited)
                note("recv " .. #bytes .. " " .. string.format("%q", bytes) .. " " .. math.type(waited))
            end
            function connect()
                return sock:ConnectToServer("127.0.0.1", PORT, function(ok) note("connect " .. tostring(ok)) end)
            end
        )");
    }
    std::vector<std::string> Events() { return env->Eval<std::vector<std::string>>("return events"); }
    // Callbacks need frames to run, so this steps while it waits, with short sleeps that give the
    // network threads time. It returns at once if n or more events exist, and false after about
    // ten seconds.
    bool StepUntilEvents(size_t n) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Events().size() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            engine.StepFrames();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    support::TestEngine engine;
    Listener listener;
    script::Registry registry;
    // Declared last and so destroyed first, while the registry, listener and engine it was used
    // with still exist.
    std::unique_ptr<script::LuaEnv> env;
};

TEST_F(NetworkBindingsTest, ScriptSendsAndReceivesBinaryPayloads) {
    EXPECT_TRUE(env->Eval<bool>("return connect()"));
    auto peer = listener.Accept();
    ASSERT_TRUE(peer && StepUntilEvents(1));
    EXPECT_EQ(Events()[0], "connect true");
    EXPECT_TRUE(env->Eval<bool>("return sock.IsConnected"));
    EXPECT_EQ(env->Eval<std::string>("return sock.ErrorMsgTip"), "[lua]");

    // The raw string leaves the escapes to Lua, where "\0\1bin\255" is six bytes.
    env->DoString(R"(sock:sendMsg("\0\1bin\255") sock:sendMsg(nil) sock:sendMsg(""))");
    EXPECT_EQ(peer->ReadFrame(), (Bytes{0, 1, 'b', 'i', 'n', 255}));
    // An empty frame reads as an optional holding empty Bytes; a timeout gives nullopt, which
    // would not compare equal.
    EXPECT_EQ(peer->ReadFrame(), Bytes());

    peer->Send(Concat({Frame(Bytes{'a', 0, 'b'}), Frame(B("second"))}));
    // One connect note plus two payloads makes three, although both frames came in a single write.
    ASSERT_TRUE(StepUntilEvents(3));
    EXPECT_EQ(Events()[1], "recv 3 \"a\\0b\" integer");
    EXPECT_EQ(Events()[2], "recv 6 \"second\" integer");

    peer->Close();
    ASSERT_TRUE(StepUntilEvents(4));
    EXPECT_EQ(Events()[3], "disconnected");
    EXPECT_FALSE(env->Eval<bool>("return sock.IsConnected"));
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "[lua] Socket is connected !!! "));

    // The same object connects again.
    EXPECT_TRUE(env->Eval<bool>("return connect()"));
    auto again = listener.Accept();
    ASSERT_TRUE(again && StepUntilEvents(5));
    EXPECT_EQ(Events()[4], "connect true");
    env->DoString("sock:Disconnect() sock:shutdown() sock:shutdown2()");
    EXPECT_TRUE(again->WaitClosedByClient());
    // Extra frames give a stray "disconnected" note the chance to appear; the count stays at five
    // because a close by the script is not reported.
    engine.StepFrames(3);
    EXPECT_EQ(Events().size(), 5u);
}

TEST_F(NetworkBindingsTest, OnlyTheScriptFacingMembersAreBound) {
    const script::ClassInfo* info = registry.Find("network.ProtobufSocket");
    ASSERT_NE(info, nullptr);
    std::set<std::string> names;
    for (const auto& m : info->members) names.insert(m.name);
    // Comparing whole sets fails on an extra name as well as a missing one, so a newly bound
    // member must be added here.
    EXPECT_EQ(names, (std::set<std::string>{"new", "ConnectToServer", "Disconnect", "sendMsg", "shutdown", "shutdown2",
                                            "IsConnected", "OnReceivedMessage", "ErrorMsgTip"}));
}

TEST_F(NetworkBindingsTest, FramesInFlightWhenTheEnvironmentIsDisposedCallNothing) {
    EXPECT_TRUE(env->Eval<bool>("return connect()"));
    auto peer = listener.Accept();
    ASSERT_TRUE(peer && StepUntilEvents(1));
    peer->SendFrame(B("late"));
    // No frame is stepped while polling, so the payload stays queued until the environment is
    // disposed.
    auto& queues = Loom::Current()->queues();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queues.ImmediateCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    env->Dispose();  // the script's socket goes with its environment
    // Runs the queued item after its environment is gone, which is the case under test.
    engine.StepFrames(3);
    EXPECT_TRUE(peer->WaitClosedByClient());
    EXPECT_FALSE(engine.log().Contains(LogLevel::Error, "late"));
}

}  // namespace
