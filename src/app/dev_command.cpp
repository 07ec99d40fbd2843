// `virelune dev`. The development server is a child process started once
// for the whole session (its first line names its ports); its output is
// copied to standard error with a "[devserver] " prefix, so the game's own
// log on standard output stays the game's. Every run starts from fresh data
// and cache directories, so each one sees a first boot, unless --data or
// --cache name directories of the user's.
//
// Each run is a `virelune run` child process, so every run is a first start
// of the program (the boot's flags are per process). With --watch the run
// reloads a changed main-stage module itself (--reload-modules); for the
// rest (the hotfix stage, LuaMain.lua, .proto files, the content folder)
// this compares name, size and modification time a few times a second, and
// a change ends the run in progress (SIGTERM, so it ends gracefully) and the
// loop packs and runs again. A run that ended by itself
// waits for the next change; a stop signal ends the session after the run.
#include "app/dev_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/live_reload.h"
#include "app/pack_command.h"

extern char** environ;

namespace fs = std::filesystem;

namespace app {

const char* const kDevDescription =
    "Packs SCRIPTS_DIR (as virelune pack does) into <work>/packaged/luacode.unity3d, copies\n"
    "--content beside it and writes version.txt (\"1 1\") when there is none, starts the\n"
    "development server on free ports of 127.0.0.1 (HTTP serves --update; the game connection\n"
    "echoes every frame), and runs the game with the run settings update_url, game_host and\n"
    "game_port set to the server (CS.RunSettings.Get). Every run starts from fresh data and\n"
    "cache folders under <work> unless --data or --cache are given. The server's output goes to\n"
    "standard error as [devserver] lines. Every other option is one of virelune run's (see\n"
    "virelune run --help) and goes to each run unchanged.\n";

namespace {

// name -> (size, modification time) of the scripts and proto files.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

// The files whose change restarts the game: the scripts' .lua and .proto
// files but the modules the run reloads in place (live_reload.h), and every
// file of the content folder.
Snapshot TakeSnapshot(const fs::path& scripts, const fs::path& content, bool reloading) {
    Snapshot snapshot;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(scripts, ec), end; !ec && it != end; it.increment(ec)) {
        const auto ext = it->path().extension();
        if (ext != ".lua" && ext != ".proto") continue;
        if (reloading && ModuleReloader::Reloadable(it->path().lexically_relative(scripts))) continue;
        std::error_code e;
        snapshot[it->path().string()] = {it->file_size(e), it->last_write_time(e)};
    }
    if (!content.empty())
        for (fs::recursive_directory_iterator it(content, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e;
            if (it->is_regular_file(e)) snapshot[it->path().string()] = {it->file_size(e), it->last_write_time(e)};
        }
    return snapshot;
}

fs::path FindServer() {
    for (const fs::path& candidate :
         {ProgramDir() / "virelune-devserver", ProgramDir() / "src" / "devserver" / "virelune-devserver"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

// Starts `args` (the program first) in a process group of its own, so a
// Ctrl-C at the terminal reaches it once, through us, and with the signal mask
// `mask` we had, not the session's. -1 when it cannot start.
pid_t SpawnInOwnGroup(std::vector<std::string> args, const sigset_t& mask,
                      const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    return pid;
}

class DevServer {
public:
    bool Start(const fs::path& binary, const fs::path& root, const sigset_t& mask, std::string& error) {
        int fds[2];
        if (pipe(fds) != 0) return error = "cannot make a pipe", false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_ = SpawnInOwnGroup({binary.string(), "--root", root.string(), "--http-port", "0", "--tcp-port", "0"}, mask,
                               &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return error = "cannot start " + binary.string(), false;
        }
        out_ = fdopen(fds[0], "r");
        pollfd p{fds[0], POLLIN, 0};
        char line[512] = {};
        if (poll(&p, 1, 10000) <= 0 || !std::fgets(line, sizeof line, out_))
            return error = "the development server did not say its ports", false;
        std::cmatch m;
        if (!std::regex_search(line, m, std::regex(R"(http=(\d+) tcp=(\d+))")))
            return error = std::string("unexpected first line from the development server: ") + line, false;
        http_ = std::stoi(m[1]);
        tcp_ = std::stoi(m[2]);
        std::fprintf(stderr, "virelune dev: %s", line);
        // Keep draining its output, so it never blocks on a full pipe.
        drain_ = std::thread([out = out_] {
            char text[4096];
            while (std::fgets(text, sizeof text, out)) std::fprintf(stderr, "[devserver] %s", text);
        });
        return true;
    }
    ~DevServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // A server that does not stop within seconds is killed.
            for (int i = 0; i < 300 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (drain_.joinable()) drain_.join();
        if (out_) std::fclose(out_);
    }
    int http() const { return http_; }
    int tcp() const { return tcp_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::thread drain_;
    int http_ = 0, tcp_ = 0;
};

// Copies the content folder into `packaged` and makes sure a version file is there.
bool LayOut(const DevOptions& dev, const fs::path& packaged) {
    std::error_code ec;
    fs::create_directories(packaged, ec);
    if (!dev.content.empty()) {
        fs::copy(dev.content, packaged, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "virelune dev: cannot copy " << dev.content << ": " << ec.message() << "\n";
            return false;
        }
    }
    if (!fs::exists(packaged / "version.txt", ec)) std::ofstream(packaged / "version.txt") << "1 1\n";
    return true;
}

}  // namespace

namespace {

// Signals for the session: blocked here and read with sigtimedwait, so that
// a stop reaches the game once, forwarded, and the server is stopped after it.
class SessionSignals {
public:
    SessionSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);  // the terminal closed: end the run, then the server
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~SessionSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    // A stop signal that came, or 0; waits up to `ms`.
    int Take(int ms) {
        const timespec wait{ms / 1000, (ms % 1000) * 1'000'000L};
        const int sig = sigtimedwait(&set_, nullptr, &wait);
        return sig > 0 ? sig : 0;
    }
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t set_{}, previous_{};
};

// `virelune run` as a child of ours; `input` >= 0 becomes its standard input.
pid_t StartRun(const std::vector<std::string>& args, const sigset_t& mask, int input) {
    std::vector<std::string> all = {(ProgramDir() / "virelune").string()};
    all.insert(all.end(), args.begin(), args.end());
    if (input < 0) return SpawnInOwnGroup(std::move(all), mask);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    const pid_t pid = SpawnInOwnGroup(std::move(all), mask, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The console's input for the runs of a session. A run is in a process group
// of its own, which is not the terminal's foreground group, so its first read
// of the terminal would stop it (SIGTTIN). We read the terminal instead and
// hand what is typed to each run through a pipe; the pipe outlives the runs,
// so what is typed while --watch packs again reaches the next run.
class ConsoleRelay {
public:
    bool Start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read_ = fds[0];
        const int write = fds[1];
        std::thread([write] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // end of input, or the terminal is gone
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(write, buffer + done, static_cast<std::size_t>(n - done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) return;
                    done += w;
                }
            }
            close(write);  // the run sees the end of its input
        }).detach();       // a blocked read of the terminal cannot be called off
        return true;
    }
    int input() const { return read_; }

private:
    int read_ = -1;  // kept open for the session, so a write never finds the pipe closed
};

bool Given(const std::vector<std::string>& args, const std::string& option) {
    for (const auto& a : args)
        if (a == option || a.starts_with(option + "=")) return true;
    return false;
}

}  // namespace

int RunDev(const DevOptions& dev, const std::vector<std::string>& runArgs) {
    const fs::path work = fs::absolute(dev.work.empty() ? DefaultCacheDir() / "dev" : dev.work);
    const fs::path packaged = work / "packaged";
    const bool freshData = !Given(runArgs, "--data"), freshCache = !Given(runArgs, "--cache");
    std::error_code ec;
    const fs::path emptyRoot = work / "no-update";
    fs::create_directories(emptyRoot, ec);

    SessionSignals signals;
    ConsoleRelay console;
    if (Given(runArgs, "--console") && !console.Start()) {
        std::cerr << "virelune dev: cannot make a pipe for the console\n";
        return kRunCouldNotStart;
    }
    DevServer server;
    std::vector<std::string> args = {"run", "--packaged", packaged.string()};
    if (freshData) args.insert(args.end(), {"--data", (work / "data").string()});
    if (freshCache) args.insert(args.end(), {"--cache", (work / "cache").string()});
    const fs::path binary = FindServer();
    if (binary.empty()) {
        std::cerr << "virelune dev: no virelune-devserver beside the program; the game runs without a server\n";
    } else {
        std::string error;
        if (!server.Start(binary, dev.update.empty() ? emptyRoot : dev.update, signals.previous(), error)) {
            std::cerr << "virelune dev: " << error << "\n";
            return kRunCouldNotStart;
        }
        // The user's own --set come after these, so they win.
        args.insert(args.end(), {"--set", "update_url=http://127.0.0.1:" + std::to_string(server.http()), "--set",
                                 "game_host=127.0.0.1", "--set", "game_port=" + std::to_string(server.tcp())});
    }
    // The debugger and the profiler name the scripts folder's files, so an
    // editor opens them; the user's own --scripts comes later and wins.
    args.insert(args.end(), {"--scripts", fs::absolute(dev.scripts).lexically_normal().string()});
    args.insert(args.end(), runArgs.begin(), runArgs.end());

    // With --watch, a changed main-stage module is reloaded into the running
    // game; what else changes restarts it.
    if (dev.watch) args.insert(args.end(), {"--reload-modules", fs::absolute(dev.scripts).string()});
    Snapshot last = TakeSnapshot(dev.scripts, dev.content, dev.watch);
    auto changedSinceLast = [&] {
        Snapshot now = TakeSnapshot(dev.scripts, dev.content, dev.watch);
        if (now == last) return false;
        last = std::move(now);
        return true;
    };

    int status = kRunEnded;
    for (;;) {
        fs::remove_all(packaged, ec);
        if (freshData) fs::remove_all(work / "data", ec);
        if (freshCache) fs::remove_all(work / "cache", ec);
        PackRequest pack;
        pack.scriptsDir = dev.scripts;
        pack.archive = packaged / "luacode.unity3d";
        pack.protoFiles = dev.protoFiles;
        std::ostringstream quiet;
        bool restart = false;
        if (!LayOut(dev, packaged)) {
            status = kRunCouldNotStart;
        } else if (Pack(pack, quiet, std::cerr) != 0) {
            std::cerr << "virelune dev: " << dev.scripts.string() << " does not pack; nothing runs\n";
            status = kRunStageFailed;
        } else {
            const pid_t child = StartRun(args, signals.previous(), console.input());
            if (child < 0) {
                std::cerr << "virelune dev: cannot start " << (ProgramDir() / "virelune").string() << "\n";
                return kRunCouldNotStart;
            }
            int wstatus = 0;
            bool stopped = false;
            while (waitpid(child, &wstatus, WNOHANG) == 0) {
                if (int sig = signals.Take(100)) {
                    kill(child, sig);  // the run ends gracefully and says so
                    stopped = true;
                } else if (dev.watch && !restart && changedSinceLast()) {
                    kill(child, SIGTERM);
                    restart = true;
                    std::cerr << "virelune dev: the hotfix stage, a proto file, LuaMain.lua or the content changed; "
                                 "packing and running again\n";
                }
            }
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            if (stopped) return status;
        }
        if (!dev.watch) return status;
        if (!restart) {
            std::cerr << "virelune dev: waiting for a change under " << dev.scripts.string() << " (--watch)\n";
            for (;;) {
                if (signals.Take(200)) return status;
                if (changedSinceLast()) break;
            }
        }
    }
}

}  // namespace app
