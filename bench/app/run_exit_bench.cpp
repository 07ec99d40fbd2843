// How long a one-frame `virelune run` takes from start to exit, beside the
// same program doing nothing but print its version (the cost of starting the
// process at all). Ending a run used to wait for the signal watcher's next
// 100 ms poll, so a one-frame run took either about 13 ms or about 113 ms.
//
//   build/release/bench_run_exit_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::filesystem::path Program() { return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "virelune"; }

void RunToExit(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
}

void BM_VersionOnly(benchmark::State& state) {
    for (auto _ : state) RunToExit({Program().string(), "--version"});
}
BENCHMARK(BM_VersionOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_OneFrameRun(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("virelune-bench-" + std::to_string(getpid()));
    for (auto _ : state)
        RunToExit({Program().string(), "run", "--frames", "1", "--delta", "0.016", "--data", (dir / "data").string(),
                   "--cache", (dir / "cache").string()});
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OneFrameRun)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
