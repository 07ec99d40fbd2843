// The road of a server message, measured against a plain asio read loop that
// only cuts frames and counts them, and against the same loop on the main
// thread pushing each payload into the same Lua function (RawLoopIntoLua,
// the fair baseline for any design that calls Lua once per frame), all fed
// by the same loopback server in the same run:
//   - 64-byte payloads as fast as the server sends them: frames per second
//     reaching the Lua callback through network.ProtobufSocket;
//   - 1 MiB payloads: megabytes per second reaching the Lua callback;
//   - one 100 MiB frame: the time to deliver it;
//   (for the last two, also to the socket client's own receive callback, which
//   shows the part of the time that goes to the hand-over into a Lua string);
//   - a small frame's round trip to an echo server and back into Lua at 60
//     frames per second: the hand-off delay the scripts receive.
// Besides the time, each stream reports the process's page faults and CPU
// time per iteration from the first byte sent to the last frame counted
// (the server's sending is the same for every path): on a loaded machine
// they vary far less than the wall time.
// The server writes each frame with its own send() (as a game server sends
// messages) unless the benchmark's name says "batched", where it packs many
// frames into each send().
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "network/network_bindings.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "network/frame_extractor.h"
#include "network/loom.h"
#include "network/network_pool.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "network/loopback_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using network::Bytes;

struct Usage {
    double cpuSeconds = 0;
    long minorFaults = 0;
    static Usage Now() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        auto sec = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        return {sec(u.ru_utime) + sec(u.ru_stime), u.ru_minflt};
    }
};

// A one-shot loopback server: accepts one connection and sends `count`
// frames of `size` bytes, one send() per frame or packed into large sends.
class FrameServer {
public:
    FrameServer(size_t count, size_t size, bool batched) : count_(count), size_(size), batched_(batched) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~FrameServer() { thread_.join(); }
    int port() const { return listener_.port(); }
    // When the first byte was sent (valid once the client has everything).
    Clock::time_point started() const { return started_.load(); }
    // The process's usage when the first byte was sent.
    Usage startUsage() const {
        std::lock_guard lock(usageMutex_);
        return startUsage_;
    }

private:
    void Serve() {
        auto peer = listener_.Accept();
        if (!peer) return;
        Bytes payload(size_);
        for (size_t i = 0; i < size_; ++i) payload[i] = static_cast<uint8_t>(i * 31);
        Bytes frame = nettest::Frame(payload);
        Bytes batch;
        size_t perBatch = batched_ ? std::max<size_t>(1, (256 << 10) / frame.size()) : 1;
        for (size_t i = 0; i < perBatch; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
        {
            std::lock_guard lock(usageMutex_);
            startUsage_ = Usage::Now();
        }
        started_ = Clock::now();
        for (size_t sent = 0; sent < count_;) {
            size_t n = std::min(perBatch, count_ - sent);
            if (n == perBatch) peer->Send(batch);
            else peer->Send(Bytes(batch.begin(), batch.begin() + n * frame.size()));
            sent += n;
        }
        peer->WaitClosedByClient(std::chrono::seconds(60));  // nothing is cut short
    }

    size_t count_, size_;
    bool batched_;
    nettest::Listener listener_;
    std::atomic<Clock::time_point> started_{};
    mutable std::mutex usageMutex_;
    Usage startUsage_;
    std::thread thread_;
};

// The baseline: one socket, one read loop, frames cut and counted. Returns
// when the last frame was counted.
Clock::time_point RawReadLoop(int port, size_t frames) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
    std::vector<uint8_t> buf(32768);
    uint8_t header[4];
    size_t headerFill = 0, bodyLeft = 0, counted = 0;
    bool inBody = false;
    std::function<void()> read;
    read = [&] {
        s.async_read_some(asio::buffer(buf), [&](std::error_code ec, size_t n) {
            if (ec) return;
            const uint8_t* p = buf.data();
            while (n) {
                if (!inBody) {
                    size_t take = std::min(4 - headerFill, n);
                    std::memcpy(header + headerFill, p, take);
                    headerFill += take;
                    p += take;
                    n -= take;
                    if (headerFill < 4) break;
                    headerFill = 0;
                    bodyLeft =
                        (size_t(header[0]) << 24) | (size_t(header[1]) << 16) | (size_t(header[2]) << 8) | header[3];
                    inBody = true;
                }
                size_t take = std::min(bodyLeft, n);
                p += take;
                n -= take;
                bodyLeft -= take;
                if (bodyLeft == 0) {
                    inBody = false;
                    ++counted;
                }
            }
            if (counted < frames) read();
        });
    };
    read();
    io.run();
    auto end = Clock::now();
    s.close();
    return end;
}

// The fair baseline for frames into Lua: the same read loop, run on the
// main thread, that pushes each payload as a Lua string and calls the same
// script function the socket's callback is (onMessage, with 0 ms waited).
// Payloads whole in the read buffer are pushed from it; others are gathered
// first. Returns when the script has counted the last frame.
Clock::time_point RawReadLoopIntoLua(int port, size_t frames, lua_State* L) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
    lua_getglobal(L, "onMessage");
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    std::vector<uint8_t> buf(32768), body;
    uint8_t header[4];
    size_t headerFill = 0, bodyLeft = 0, counted = 0;
    bool inBody = false;
    auto deliver = [&](const uint8_t* p, size_t n) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_pushlstring(L, reinterpret_cast<const char*>(p), n);
        lua_pushinteger(L, 0);
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) std::abort();
        ++counted;
    };
    std::function<void()> read;
    read = [&] {
        s.async_read_some(asio::buffer(buf), [&](std::error_code ec, size_t n) {
            if (ec) return;
            const uint8_t* p = buf.data();
            while (n) {
                if (!inBody) {
                    size_t take = std::min(4 - headerFill, n);
                    std::memcpy(header + headerFill, p, take);
                    headerFill += take;
                    p += take;
                    n -= take;
                    if (headerFill < 4) break;
                    headerFill = 0;
                    bodyLeft =
                        (size_t(header[0]) << 24) | (size_t(header[1]) << 16) | (size_t(header[2]) << 8) | header[3];
                    inBody = true;
                    body.clear();
                    if (bodyLeft > n) body.reserve(bodyLeft);  // a baseline need not guard its memory
                    if (bodyLeft <= n) {                       // whole in the buffer
                        deliver(p, bodyLeft);
                        p += bodyLeft;
                        n -= bodyLeft;
                        inBody = false;
                        continue;
                    }
                }
                size_t take = std::min(bodyLeft, n);
                body.insert(body.end(), p, p + take);
                p += take;
                n -= take;
                bodyLeft -= take;
                if (bodyLeft == 0) {
                    inBody = false;
                    deliver(body.data(), body.size());
                }
            }
            if (counted < frames) read();
        });
    };
    read();
    io.run();
    auto end = Clock::now();
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
    s.close();
    return end;
}

// A Lua allocator that asks for huge pages on blocks of 4 MiB and more
// before they are first written. Not what the product's environments use: it
// measures what such an allocator in the bridge would give a script
// receiving very large frames.
void* HugePageLuaAlloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (p && nsize >= (size_t{4} << 20)) {
        const uintptr_t page = 4096;
        uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
        uintptr_t end = (reinterpret_cast<uintptr_t>(p) + nsize) & ~(page - 1);
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    return p;
}

// The scripts' side: an engine with the dispatcher, a main environment, and
// a Lua callback that counts what arrives.
class ScriptSide {
public:
    explicit ScriptSide(lua_Alloc alloc = nullptr) : engine_(SharedEngine()) {
        script::RegisterNetworkBindings(registry_);
        script::LuaEnvOptions envOptions;
        envOptions.registry = &registry_;
        envOptions.alloc = alloc;
        env_ = std::make_unique<script::LuaEnv>(envOptions);
        lua_pushcfunction(env_->state(), [](lua_State*) {
            LastCounted() = Clock::now();
            return 0;
        });
        lua_setglobal(env_->state(), "counted");
        env_->DoString(R"(
            count, bytes, delays, connected, target = 0, 0, {}, false, -1
            sock = CS.network.ProtobufSocket(function() end)
            function onMessage(payload, waited)
                count = count + 1
                bytes = bytes + #payload
                if count == target then counted() end
            end
            sock.OnReceivedMessage = onMessage
            function connect(port)
                return sock:ConnectToServer("127.0.0.1", port, function(ok) connected = ok end)
            end
        )");
    }
    script::LuaEnv& env() { return *env_; }
    engine::Engine& engine() { return engine_; }
    int64_t Count() { return env_->GetGlobal<int64_t>("count"); }

    // When the script counted the frame it was told to mark (`target`).
    static Clock::time_point& LastCounted() {
        static Clock::time_point at;
        return at;
    }

    // Connects to the server and steps frames until `frames` payloads reached
    // Lua. With `collectAfter`, the script's garbage is collected once the
    // time is taken, as a game's collector gets to between large frames that
    // come seconds apart. `paced` steps at 60 frames per second, sleeping in
    // between as a game's main thread does; the end is then the moment the
    // script counted the last frame, not the end of that frame's step.
    Clock::time_point Receive(int port, int64_t frames, bool collectAfter = false, bool paced = false) {
        env_->DoString("count, bytes, target = 0, 0, " + std::to_string(frames) + " connect(" + std::to_string(port) +
                       ")");
        auto next = Clock::now();
        while (Count() < frames) {
            engine_.Step();
            if (paced) {
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
        }
        auto end = paced ? LastCounted() : Clock::now();
        env_->DoString(collectAfter ? "sock:Disconnect() collectgarbage()" : "sock:Disconnect()");
        return end;
    }

private:
    // One engine (and dispatcher) for every script side: a process runs one at a time.
    static engine::Engine& SharedEngine() {
        static engine::LogCapture quiet;
        static engine::Engine engine([] {
            engine::EngineOptions options;
            options.clockMode = engine::ClockMode::Unthrottled;
            return options;
        }());
        static const bool dispatcher = (Loom::Initialize(), true);
        (void)dispatcher;
        return engine;
    }

    engine::Engine& engine_;
    script::Registry registry_;
    std::unique_ptr<script::LuaEnv> env_;
};

// Lua's standard allocator, as luaL_newstate has it: plain realloc and free.
void* PlainLuaAlloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

// VIRELUNE_BENCH_LUA_ALLOC=plain gives the scripts' state Lua's standard
// allocator instead of the bridge's, to compare the two under callgrind.
ScriptSide& Scripts() {
    static ScriptSide side([]() -> lua_Alloc {
        const char* which = std::getenv("VIRELUNE_BENCH_LUA_ALLOC");
        return which && std::strcmp(which, "plain") == 0 ? PlainLuaAlloc : nullptr;
    }());
    return side;
}

ScriptSide& HugePageScripts() {
    static ScriptSide side(HugePageLuaAlloc);
    return side;
}

// Where a frame is counted as delivered.
enum class Path {
    RawLoop,       // the baseline that only counts frames
    RawLoopLua,    // the fair baseline: the raw loop calling the Lua function itself
    SocketClient,  // the client's receive callback on the pool thread (no hand-off, no Lua)
    Lua,           // the Lua callback, through ProtobufSocket and the dispatcher
    LuaPaced,      // the same, the main thread stepping at 60 frames per second
    LuaCollected,  // the same, the script's garbage collected between iterations (untimed)
    LuaHugePages,  // the same, with a Lua allocator that asks for huge pages
};

// The socket client alone: frames reaching its receive callback.
Clock::time_point ClientReceive(int port, size_t frames) {
    std::mutex mutex;
    std::condition_variable done;
    size_t counted = 0;
    Clock::time_point end;
    auto client = std::make_shared<network::SocketClient>([](bool) {}, [] {},
                                                          [&](const auto&) {
                                                              std::lock_guard lock(mutex);
                                                              if (++counted == frames) {
                                                                  end = Clock::now();
                                                                  done.notify_all();
                                                              }
                                                          });
    client->ConnectServer("127.0.0.1", port);
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(120), [&] { return counted >= frames; });
    lock.unlock();
    client->ConnectClose(false);
    return end;
}

void RunStream(benchmark::State& state, Path path, size_t count, size_t size, bool batched) {
    double total = 0, cpu = 0, faults = 0;
    double firstSeconds = -1, firstFaults = 0;
    for (auto _ : state) {
        FrameServer server(count, size, batched);
        Clock::time_point end;
        switch (path) {
            case Path::Lua:
                end = Scripts().Receive(server.port(), static_cast<int64_t>(count));
                break;
            case Path::LuaPaced:
                end = Scripts().Receive(server.port(), static_cast<int64_t>(count), false, true);
                break;
            case Path::LuaCollected:
                end = Scripts().Receive(server.port(), static_cast<int64_t>(count), true);
                break;
            case Path::LuaHugePages:
                end = HugePageScripts().Receive(server.port(), static_cast<int64_t>(count));
                break;
            case Path::SocketClient:
                end = ClientReceive(server.port(), count);
                break;
            case Path::RawLoop:
                end = RawReadLoop(server.port(), count);
                break;
            case Path::RawLoopLua:
                Scripts().env().DoString("count, bytes = 0, 0");
                end = RawReadLoopIntoLua(server.port(), count, Scripts().env().state());
                break;
        }
        const Usage used = Usage::Now();
        double seconds = std::chrono::duration<double>(end - server.started()).count();
        state.SetIterationTime(seconds);
        total += seconds;
        cpu += used.cpuSeconds - server.startUsage().cpuSeconds;
        faults += double(used.minorFaults - server.startUsage().minorFaults);
        if (firstSeconds < 0) {
            firstSeconds = seconds;
            firstFaults = double(used.minorFaults - server.startUsage().minorFaults);
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3 / double(state.iterations()));
    state.counters["faults"] = benchmark::Counter(faults / double(state.iterations()));
    // The first iteration apart: the later ones may land on pages the
    // earlier ones left for reuse.
    state.counters["first_ms"] = benchmark::Counter(firstSeconds * 1e3);
    state.counters["first_faults"] = benchmark::Counter(firstFaults);
    state.counters["frames/s"] = benchmark::Counter(double(count) * state.iterations() / total);
    state.counters["MB/s"] = benchmark::Counter(double(count) * size * state.iterations() / total / 1e6);
}

// Under callgrind, VIRELUNE_BENCH_FRAMES=N sends N small frames per
// iteration instead of millions.
size_t SmallFrames(size_t normally) {
    const char* n = std::getenv("VIRELUNE_BENCH_FRAMES");
    return n ? static_cast<size_t>(std::atoll(n)) : normally;
}

void BM_Small64_RawLoop(benchmark::State& s) { RunStream(s, Path::RawLoop, SmallFrames(1'000'000), 64, false); }
void BM_Small64_ProtobufSocketToLua(benchmark::State& s) { RunStream(s, Path::Lua, SmallFrames(1'000'000), 64, false); }
void BM_Small64Batched_RawLoop(benchmark::State& s) { RunStream(s, Path::RawLoop, SmallFrames(4'000'000), 64, true); }
void BM_Small64Batched_ProtobufSocketToLua(benchmark::State& s) {
    RunStream(s, Path::Lua, SmallFrames(4'000'000), 64, true);
}
void BM_Small64Batched_ProtobufSocketToLuaAt60fps(benchmark::State& s) {
    RunStream(s, Path::LuaPaced, SmallFrames(4'000'000), 64, true);
}
void BM_Small64Batched_RawLoopIntoLua(benchmark::State& s) {
    RunStream(s, Path::RawLoopLua, SmallFrames(4'000'000), 64, true);
}
void BM_Small64_RawLoopIntoLua(benchmark::State& s) {
    RunStream(s, Path::RawLoopLua, SmallFrames(1'000'000), 64, false);
}
void BM_Large1MiB_RawLoopIntoLua(benchmark::State& s) { RunStream(s, Path::RawLoopLua, 1024, 1 << 20, false); }
void BM_Huge100MiB_RawLoopIntoLua(benchmark::State& s) { RunStream(s, Path::RawLoopLua, 1, 100 << 20, false); }
void BM_Large1MiB_RawLoop(benchmark::State& s) { RunStream(s, Path::RawLoop, 1024, 1 << 20, false); }
void BM_Large1MiB_SocketClient(benchmark::State& s) { RunStream(s, Path::SocketClient, 1024, 1 << 20, false); }
void BM_Large1MiB_ProtobufSocketToLua(benchmark::State& s) { RunStream(s, Path::Lua, 1024, 1 << 20, false); }
// Frames just above the size whose strings are mappings of their own.
void BM_Medium8MiB_RawLoop(benchmark::State& s) { RunStream(s, Path::RawLoop, 64, 8 << 20, false); }
void BM_Medium8MiB_ProtobufSocketToLua(benchmark::State& s) { RunStream(s, Path::Lua, 64, 8 << 20, false); }
void BM_Huge100MiB_RawLoop(benchmark::State& s) { RunStream(s, Path::RawLoop, 1, 100 << 20, false); }
void BM_Huge100MiB_SocketClient(benchmark::State& s) { RunStream(s, Path::SocketClient, 1, 100 << 20, false); }
void BM_Huge100MiB_ProtobufSocketToLua(benchmark::State& s) { RunStream(s, Path::Lua, 1, 100 << 20, false); }
void BM_Huge100MiB_ProtobufSocketToLuaCollectedBetween(benchmark::State& s) {
    RunStream(s, Path::LuaCollected, 1, 100 << 20, false);
}
void BM_Large1MiB_ProtobufSocketToLuaHugePageAlloc(benchmark::State& s) {
    RunStream(s, Path::LuaHugePages, 1024, 1 << 20, false);
}
void BM_Huge100MiB_ProtobufSocketToLuaHugePageAlloc(benchmark::State& s) {
    RunStream(s, Path::LuaHugePages, 1, 100 << 20, false);
}

BENCHMARK(BM_Small64_RawLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small64_ProtobufSocketToLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small64Batched_RawLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small64Batched_ProtobufSocketToLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small64Batched_ProtobufSocketToLuaAt60fps)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small64Batched_RawLoopIntoLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small64_RawLoopIntoLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large1MiB_RawLoopIntoLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huge100MiB_RawLoopIntoLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large1MiB_RawLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large1MiB_SocketClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large1MiB_ProtobufSocketToLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Medium8MiB_RawLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Medium8MiB_ProtobufSocketToLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huge100MiB_RawLoop)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huge100MiB_SocketClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huge100MiB_ProtobufSocketToLua)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huge100MiB_ProtobufSocketToLuaCollectedBetween)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Large1MiB_ProtobufSocketToLuaHugePageAlloc)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huge100MiB_ProtobufSocketToLuaHugePageAlloc)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// An echo server for the round trip: every frame goes straight back.
class EchoServer {
public:
    EchoServer() {
        thread_ = std::thread([this] {
            auto peer = listener_.Accept();
            while (peer) {
                auto frame = peer->ReadFrame(std::chrono::seconds(30));
                if (!frame) break;
                peer->SendFrame(*frame);
            }
        });
    }
    ~EchoServer() { thread_.join(); }
    int port() const { return listener_.port(); }

private:
    nettest::Listener listener_;
    std::thread thread_;
};

// One frame per engine frame at 60 frames per second: the script sends in
// its frame, the echo comes back while the main thread waits for the next
// frame, and the script receives it with the milliseconds it waited.
void BM_RoundTrip60fps_HandOffDelay(benchmark::State& state) {
    auto& side = Scripts();
    std::vector<int64_t> waited;
    for (auto _ : state) {
        EchoServer echo;
        side.env().DoString(R"(
            delays, sent, got = {}, 0, 0
            sock.OnReceivedMessage = function(payload, ms) got = got + 1 delays[#delays + 1] = ms end
        )");
        side.env().DoString("connect(" + std::to_string(echo.port()) + ")");
        while (!side.env().GetGlobal<bool>("connected")) side.engine().Step();
        const int rounds = 300;
        auto next = Clock::now();
        for (int i = 0; i < rounds;) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            side.engine().Step(1.0 / 60.0);
            // The script sends once its previous frame has come back.
            if (side.env().Eval<int64_t>("return got") == i) {
                side.env().DoString(R"(sock:sendMsg("ping-pong payload") sent = sent + 1)");
                ++i;
            }
        }
        while (side.env().Eval<int64_t>("return got") < rounds) side.engine().Step();
        auto d = side.env().Eval<std::vector<int64_t>>("return delays");
        waited.insert(waited.end(), d.begin(), d.end());
        side.env().DoString(
            "sock:Disconnect() connected = false sock.OnReceivedMessage = function(p, w) count = count + 1 bytes = "
            "bytes + #p end");
    }
    std::sort(waited.begin(), waited.end());
    state.counters["delay_ms_p50"] = double(waited[waited.size() / 2]);
    state.counters["delay_ms_p99"] = double(waited[waited.size() * 99 / 100]);
    state.counters["delay_ms_max"] = double(waited.back());
    state.counters["samples"] = double(waited.size());
}
BENCHMARK(BM_RoundTrip60fps_HandOffDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
