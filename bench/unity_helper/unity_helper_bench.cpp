// Download-to-file and file hashing against the command-line tools that do
// the same job, in the same run:
//   - UnityHelper::DownloadAndSaveAsync of a 256 MiB body over loopback HTTP,
//     progress reporting on, against `curl -o` of the same URL; the engine
//     runs unthrottled (frames back to back) and in real time at 60 frames
//     per second. The counter peak_over_idle_MiB is the process's peak
//     resident size during the download minus its size just before.
//   - UnityHelper::GetFileMD5 of a 256 MiB file against `md5sum` of it.
//   - The durable replace alone (AtomicFileWriter: write, flush, rename)
//     against plain writes without a flush, to show what durability costs.
// Compare the bytes_per_second columns of each pair.
#include "util/atomic_file.h"
#include "unity_helper/unity_helper.h"

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/log.h"
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint64_t kBodySize = 256ull << 20;

// Resident sizes from /proc/self/status, in KiB.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
    return -1;
}

// Every timed run starts with the disk idle, so write-back left over from an
// earlier run (curl's or ours) is not charged to the next one.
void SettleDisk() { ::sync(); }

// Starts a fresh peak-RSS window (Linux: "5" to clear_refs resets VmHWM).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double RunTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot run " + args[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::uint8_t BodyByte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

// The server runs in a child process, forked before anything else starts,
// so its memory and its threads stay out of the figures.
int StartServer() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        static std::vector<char> period(1u << 21);
        for (std::size_t i = 0; i < period.size(); ++i) period[i] = static_cast<char>(BodyByte(i));
        httplib::Server server;
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(static_cast<std::size_t>(kBodySize), "application/octet-stream",
                                     [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::size_t start = offset % period.size();
                                         std::size_t n = std::min(length, period.size() - start);
                                         return sink.write(period.data() + start, n);
                                     });
        });
        int port = server.bind_to_any_port("127.0.0.1");
        if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
        close(fds[1]);
        server.listen_after_bind();
        _exit(0);
    }
    close(fds[1]);
    int port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) throw std::runtime_error("server did not start");
    close(fds[0]);
    return port;
}

struct Fixture {
    std::string dir;
    std::string url;
    std::string Path(const std::string& rel) const { return dir + "/" + rel; }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_CurlDownload(benchmark::State& state) {
    auto& f = Shared();
    std::string out = f.Path("curl.bin");
    for (auto _ : state) {
        SettleDisk();
        double seconds = RunTool({"curl", "-s", "-S", "-f", "-o", out, f.url});
        state.SetIterationTime(seconds);
        std::filesystem::remove(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

// For context only (the goal is against plain `curl -o`): curl's download
// made durable the same way, with `sync FILE` (an fsync) after it.
void BM_CurlDownloadThenSync(benchmark::State& state) {
    auto& f = Shared();
    std::string out = f.Path("curl-sync.bin");
    for (auto _ : state) {
        SettleDisk();
        double seconds = RunTool({"curl", "-s", "-S", "-f", "-o", out, f.url});
        seconds += RunTool({"sync", out});
        state.SetIterationTime(seconds);
        std::filesystem::remove(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void DownloadWithEngine(benchmark::State& state, engine::ClockMode mode) {
    auto& f = Shared();
    engine::LogCapture quiet;
    for (auto _ : state) {
        engine::EngineOptions options;
        options.dataDir = f.Path("data");
        options.clockMode = mode;
        engine::Engine eng(options);
        std::string target = f.Path("data/sub/ours.bin");
        SettleDisk();
        long idle = StatusKiB("VmRSS:");
        ResetPeak();
        std::optional<std::string> error;
        int lastPercent = -1;
        auto start = std::chrono::steady_clock::now();
        UnityHelper::DownloadAndSaveAsync(
            f.url, target,
            [&](std::string e) {
                error = e;
                engine::Application::Quit();
            },
            [&](std::string, int percent) { lastPercent = percent; });
        eng.Run();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long peak = StatusKiB("VmHWM:");
        state.SetIterationTime(seconds);
        if (!error || !error->empty()) state.SkipWithError(("download failed: " + error.value_or("none")).c_str());
        if (std::filesystem::file_size(target) != kBodySize) state.SkipWithError("wrong file size");
        state.counters["peak_over_idle_MiB"] = static_cast<double>(peak - idle) / 1024.0;
        state.counters["last_percent"] = lastPercent;
        std::filesystem::remove(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_DownloadAndSaveAsync_Unthrottled(benchmark::State& state) {
    DownloadWithEngine(state, engine::ClockMode::Unthrottled);
}

void BM_DownloadAndSaveAsync_RealTime60(benchmark::State& state) {
    DownloadWithEngine(state, engine::ClockMode::RealTime);
}

// What the durable replace costs by itself: 256 MiB in 16 KiB pieces (the
// size of a network read) through AtomicFileWriter, against plain write()s
// of the same pieces into the final file with no flush.
void BM_AtomicFileWriter(benchmark::State& state) {
    std::vector<std::uint8_t> piece(16 << 10, 0x5a);
    std::string target = Shared().Path("atomic.bin");
    for (auto _ : state) {
        SettleDisk();
        auto start = std::chrono::steady_clock::now();
        Util::AtomicFileWriter writer(target);
        for (std::uint64_t n = 0; n < kBodySize; n += piece.size()) writer.Write(piece);
        writer.Commit();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::filesystem::remove(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_PlainWriteNoFlush(benchmark::State& state) {
    std::vector<std::uint8_t> piece(16 << 10, 0x5a);
    std::string target = Shared().Path("plain.bin");
    for (auto _ : state) {
        SettleDisk();
        auto start = std::chrono::steady_clock::now();
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        for (std::uint64_t n = 0; n < kBodySize; n += piece.size()) {
            if (::write(fd, piece.data(), piece.size()) < 0) state.SkipWithError("write failed");
        }
        ::close(fd);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        std::filesystem::remove(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

std::string HashInput() {
    auto& f = Shared();
    std::string path = f.Path("hash.bin");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::uint64_t i = 0; i < kBodySize; i += block.size()) {
            for (std::size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>(BodyByte(i + j));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    return path;
}

void BM_md5sum(benchmark::State& state) {
    std::string path = HashInput();
    for (auto _ : state) state.SetIterationTime(RunTool({"md5sum", path}));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_GetFileMD5(benchmark::State& state) {
    std::string path = HashInput();
    engine::EngineOptions options;
    options.dataDir = Shared().Path("data");
    engine::Engine eng(options);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto digest = UnityHelper::GetFileMD5(path);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!digest) state.SkipWithError("no digest");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

}  // namespace

BENCHMARK(BM_CurlDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDownloadThenSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndSaveAsync_Unthrottled)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndSaveAsync_RealTime60)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteNoFlush)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtomicFileWriter)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_md5sum)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetFileMD5)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    int port = StartServer();
    char dir[] = "/tmp/virelune-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    Shared().dir = dir;
    Shared().url = "http://127.0.0.1:" + std::to_string(port) + "/big";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
