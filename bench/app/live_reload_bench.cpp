// From saving a main-stage module to the running game having its new code:
// `virelune dev --watch` reloading the module in place, beside the same
// session restarting the game for a change to LuaMain.lua (what every save
// did before: pack, start, boot, hotfix stage, main stage).
//
//   build/release/bench_live_reload_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Times how long a saved Lua file takes to show its effect in a running child process. The scripts
// log a version number; each benchmark pass saves one of them with the next number, then reads the
// child's piped output until that number is logged. Session owns the child, the pipe and the
// unread text, and has to end before the benchmark removes its directory.
extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path Program() { return fs::read_symlink("/proc/self/exe").parent_path() / "virelune"; }

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller starts waiting.
    std::ofstream(file) << text;
}

std::string Module(int version) {
    return "return { version = " + std::to_string(version) + ", OnReload = function(old) end }\n";
}

// The first log line runs when the script loads, the second from Update. Update calls require on
// each pass, so it sees a replaced module, and `said` limits the log to one line per version.
std::string Main(int version) {
    return "local said = {}\nCS.UnityHelper.Log('bench: main " + std::to_string(version) + R"(')
MainValue = {}
function MainValue:Update()
    local v = require('Game.Module').version
    if not said[v] then said[v] = true CS.UnityHelper.Log('bench: module ' .. v) end
end
function MainValue:LateUpdate() end
function MainValue:OnDisable() end
function MainValue:OnApplicationQuit() end
function MainValue:UnInit() end
)";
}

// A `virelune dev --watch` session whose output is read through a pipe.
class Session {
public:
    // Returns once the first Update has logged module 0. The "main 0" line comes earlier in the
    // output, so it is consumed too and later waits start clean.
    explicit Session(const fs::path& dir) : dir_(dir) {
        Write(dir / "scripts/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})\n");
        Write(dir / "scripts/LuaMain.lua", Main(0));
        Write(dir / "scripts/Game/Module.lua", Module(0));
        int fds[2];
        (void)!pipe(fds);
        out_ = fds[0];
        std::vector<std::string> args = {Program().string(), "dev",    (dir / "scripts").string(),
                                         "--watch",          "--work", (dir / "work").string(),
                                         "--seconds",        "3600"};
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must stay unchanged until the
        // spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's copy of the write end closed, read can report end of file once the
        // child is gone.
        close(fds[1]);
        WaitFor("bench: module 0");
    }
    // Waiting after the signal reaps the child, so it no longer uses the scripts or work directory
    // when the caller deletes them.
    ~Session() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    // Reads the output until `text` comes (at most 30 s).
    bool WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{out_, POLLIN, 0};
            // The 100 ms limit brings a silent child back to the deadline check.
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            seen_.append(buffer, static_cast<std::size_t>(n));
        }
        // Text after the match stays for the next call. The search is by substring, so "module 1"
        // would also match "module 10"; versions that rise by one, each waited for in turn, avoid
        // that.
        seen_.erase(0, seen_.find(text) + text.size());
        return true;
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string seen_;
};

fs::path BenchDir(const char* name) {
    return fs::temp_directory_path() / ("virelune-bench-" + std::string(name) + "-" + std::to_string(getpid()));
}

// The save of a module, to the game's first frame with its new code.
void BM_ReloadInPlace(benchmark::State& state) {
    const fs::path dir = BenchDir("reload");
    {
        // The inner scope runs the destructor before remove_all.
        Session session(dir);
        int version = 0;
        for (auto _ : state) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a new modification time; not timed
            ++version;
            // The clock starts before the write, so the time covers the save, its detection and
            // the reload.
            const auto start = std::chrono::steady_clock::now();
            Write(dir / "scripts/Game/Module.lua", Module(version));
            if (!session.WaitFor("bench: module " + std::to_string(version))) state.SkipWithError("no reload");
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ReloadInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The baseline: the save of LuaMain.lua, to the restarted game's main stage.
void BM_RestartTheGame(benchmark::State& state) {
    const fs::path dir = BenchDir("restart");
    {
        Session session(dir);
        int version = 0;
        for (auto _ : state) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++version;
            const auto start = std::chrono::steady_clock::now();
            // Only the main script changes here; its line is logged as the script loads, before
            // any Update.
            Write(dir / "scripts/LuaMain.lua", Main(version));
            if (!session.WaitFor("bench: main " + std::to_string(version))) state.SkipWithError("no restart");
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_RestartTheGame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
