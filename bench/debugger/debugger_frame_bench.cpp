// The sample's frame time, as `virelune run --frame-stats` measures it, in
// three runs of the same game side by side: no debugger; an editor attached
// with one breakpoint in a function that never runs (the body of
// MainValue:OnKeyBack: no back key comes); and the profiler on. Each iteration is one whole
// run of about 1900 frames; the time reported is its median frame time
// (95th and 99th percentiles as counters), so the rows compare directly.
//
//   build/release/bench_debugger_frame_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Runs the sample game as a child process and turns the frame statistics it prints into benchmark
// results. RunSample starts one run, reads its output line by line and, if asked, attaches a small
// debugger client as soon as the listening port is printed. Report repeats that for each
// iteration, using the median as the iteration's time and averaging the percentiles. The three
// benchmarks differ only in the extra arguments and in whether a client attaches.
extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path SampleScripts() { return fs::path(VIRELUNE_SOURCE_DIR) / "content/sample/scripts"; }

// The first line of the body, not the line of `function`, which runs when
// the module defines it.
int OnKeyBackBodyLine() {
    std::ifstream in(SampleScripts() / "LuaMain.lua");
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.starts_with("function MainValue:OnKeyBack")) return n + 1;
    return 0;
}

// Content-Length counts the bytes of the JSON body alone, not the header or the blank line: a
// 20-byte body is sent after "Content-Length: 20".
void Send(int fd, const nlohmann::json& message) {
    const std::string body = message.dump();
    const std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!write(fd, framed.data(), framed.size());
}

// An editor as far as the frame cost goes: it attaches, sets the one
// breakpoint, and reads whatever comes until the run ends.
std::thread Attach(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        // An empty thread is not joinable, which tells RunSample that no client is attached.
        return {};
    }
    // Built from the same directory that RunSample passes as --scripts, so both sides name the
    // script alike.
    const std::string path = (SampleScripts() / "LuaMain.lua").string();
    Send(fd, {{"seq", 1}, {"type", "request"}, {"command", "initialize"}, {"arguments", {{"adapterID", "bench"}}}});
    Send(fd, {{"seq", 2}, {"type", "request"}, {"command", "attach"}, {"arguments", nlohmann::json::object()}});
    Send(fd, {{"seq", 3},
              {"type", "request"},
              {"command", "setBreakpoints"},
              {"arguments", {{"source", {{"path", path}}}, {"breakpoints", {{{"line", OnKeyBackBodyLine()}}}}}}});
    // Sent last, since it tells the debugger that the breakpoints are complete. Replies are not
    // waited for between requests.
    Send(fd, {{"seq", 4}, {"type", "request"}, {"command", "configurationDone"}});
    // The thread takes over the socket. It keeps reading so that unread messages do not fill the
    // connection, and closes it when the other side hangs up.
    return std::thread([fd] {
        char buffer[65536];
        while (read(fd, buffer, sizeof buffer) > 0) {}
        close(fd);
    });
}

struct Stats {
    double median = 0, p95 = 0, p99 = 0;  // ms
    bool ok = false;
};

Stats RunSample(const std::vector<std::string>& extra, bool attach) {
    const fs::path dir = fs::temp_directory_path() / ("virelune-debugger-bench-" + std::to_string(getpid()));
    // Each run starts with no data or cache left by the one before.
    fs::remove_all(dir);
    std::vector<std::string> args = {(BuildDir() / "virelune").string(),
                                     "run",
                                     "--data",
                                     (dir / "data").string(),
                                     "--cache",
                                     (dir / "cache").string(),
                                     "--delta",
                                     "0.016",
                                     "--set",
                                     "device_demo=off",
                                     "--set",
                                     "quit_after=30",
                                     "--frame-stats",
                                     "--scripts",
                                     SampleScripts().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this the fgets loop would not see end of file, because the parent would still hold a
    // write end.
    close(out[1]);
    FILE* log = fdopen(out[0], "r");
    std::thread editor;
    Stats stats;
    char line[4096];
    const std::regex port(R"(debugger: listening on 127\.0\.0\.1:(\d+))");
    const std::regex frame(R"(frame time median ([\d.]+) ms, 95th ([\d.]+) ms, 99th ([\d.]+) ms)");
    while (std::fgets(line, sizeof line, log)) {
        std::cmatch m;
        // The joinable check keeps a second client from attaching once one is connected.
        if (attach && !editor.joinable() && std::regex_search(line, m, port)) editor = Attach(std::stoi(m[1]));
        if (std::regex_search(line, m, frame)) {
            stats = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), true};
        }
    }
    // Also closes out[0], which the stream took over in fdopen.
    std::fclose(log);
    waitpid(pid, nullptr, 0);
    // The child has exited by now, so its end of the socket is closed and the reader finishes.
    // Destroying a joinable thread would terminate the program.
    if (editor.joinable()) editor.join();
    fs::remove_all(dir);
    return stats;
}

void Report(benchmark::State& state, const std::vector<std::string>& extra, bool attach) {
    double p95 = 0, p99 = 0;
    for (auto _ : state) {
        const Stats s = RunSample(extra, attach);
        if (!s.ok) {
            state.SkipWithError("the run did not report its frame stats");
            return;
        }
        // The child prints milliseconds and the library expects seconds: a median of 0.5 ms is set
        // as 0.0005.
        state.SetIterationTime(s.median / 1000.0);
        p95 += s.p95;
        p99 += s.p99;
    }
    // The mean over the runs, in microseconds: five runs of 0.4 ms add up to 2.0, and 2.0 * 1000 /
    // 5 gives 400.
    state.counters["p95_us"] = p95 * 1000.0 / static_cast<double>(state.iterations());
    state.counters["p99_us"] = p99 * 1000.0 / static_cast<double>(state.iterations());
}

void BM_SampleFrame_NoClient(benchmark::State& state) { Report(state, {}, false); }
void BM_SampleFrame_ClientWithBreakpointNotRun(benchmark::State& state) {
    // Port 0 lets the system pick a free port; RunSample reads the real one from the output.
    Report(state, {"--debug", "127.0.0.1:0", "--debug-wait"}, true);
}
void BM_SampleFrame_Profiling(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / ("virelune-bench-profile-" + std::to_string(getpid()) + ".json");
    Report(state, {"--profile", file.string()}, false);
    // The iterations share this one file name, so it is removed once, after the last run.
    fs::remove(file);
}

}  // namespace

BENCHMARK(BM_SampleFrame_NoClient)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_SampleFrame_ClientWithBreakpointNotRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_SampleFrame_Profiling)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK_MAIN();
