// Runs the built `virelune` program as a child process, the way a user or a
// script does, and collects its exit status and output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace apptest {

inline std::filesystem::path Program() { return std::filesystem::path(VIRELUNE_BINARY_DIR) / "virelune"; }

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shared temporary directory, with the two shorthands these suites use.
class TempDir : public support::TempDir {
public:
    std::filesystem::path operator/(const std::string& rel) const { return path() / rel; }

    // Writes `text` to `rel` (creating folders) and returns the full path.
    std::filesystem::path Write(const std::string& rel, const std::string& text) const { return WriteFile(rel, text); }
};

struct Result {
    int status = -1;  // exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

// A started child whose output goes to files in `dir`.
class Child {
public:
    // `env` holds "NAME=VALUE" settings that replace or add to this process's
    // environment, and "NAME" alone to remove one.
    // `program`: the built one unless another copy is to run.
    Child(const std::vector<std::string>& args, const std::filesystem::path& dir,
          const std::vector<std::string>& env = {}, const std::filesystem::path& input = "/dev/null",
          const std::filesystem::path& program = Program())
        : outPath_(dir / "child.out"), errPath_(dir / "child.err") {
        std::vector<std::string> all = {program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> vars;
        auto nameOf = [](const std::string& v) { return v.substr(0, v.find('=')); };
        for (char** e = environ; *e; ++e) {
            std::string var = *e;
            bool replaced = false;
            for (const auto& o : env) replaced = replaced || nameOf(o) == nameOf(var);
            if (!replaced) vars.push_back(var);
        }
        for (const auto& o : env)
            if (o.find('=') != std::string::npos) vars.push_back(o);
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) startError_ = std::string("(not started: fork failed: ") + std::strerror(errno) + ")\n";
        if (pid_ == 0) {
            int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int in = open(input.c_str(), O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Only a started child: kill(-1, ...) would reach every process we may signal.
    void Signal(int sig) {
        if (pid_ > 0 && !done_) kill(pid_, sig);
    }
    std::string OutSoFar() const { return ReadAll(outPath_); }

    // Waits up to `limit` for the child to end; kills it after that. A child
    // that never started reports why, with status -1.
    Result Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        Result r;
        if (pid_ <= 0) {
            r.err = startError_;
            return r;
        }
        if (done_) return last_;
        int wstatus = 0;
        bool lost = false;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            pid_t got = waitpid(pid_, &wstatus, WNOHANG);
            if (got == pid_) break;
            if (got < 0 && errno != EINTR) {
                // Not ours to wait for any more: never kill what the pid may name now.
                r.err = std::string("(lost the child: waitpid failed: ") + std::strerror(errno) + ")\n";
                lost = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &wstatus, 0);
                r.err = "(killed: did not end in time)\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done_ = true;
        r.status = !lost && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        r.out = ReadAll(outPath_);
        r.err += ReadAll(errPath_);
        last_ = r;
        return r;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    std::string startError_;
    Result last_;  // a second Wait returns the first one's result
    std::filesystem::path outPath_, errPath_;
};

inline Result Virelune(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    TempDir dir;
    Child child(args, dir.path(), env);
    return child.Wait();
}

// Lays out a game the way `virelune run --packaged` reads it: the code archive
// packed from `dir/<scripts>` in `dir/<packaged>`, with the version file
// ("1 1") and a stand-in login asset. Returns the pack's result.
inline Result PackGame(const TempDir& dir, const std::string& scripts, const std::string& packaged = "packaged") {
    Result r = Virelune({"pack", (dir / scripts).string(), "-o", (dir / packaged / "luacode.unity3d").string()});
    if (r.status != 0) return r;
    dir.Write(packaged + "/version.txt", "1 1");
    dir.Write(packaged + "/ui/login.unity3d", "LOGIN");
    return r;
}

// `run` on the game in `packaged`, with its data and cache in `dir`, then `extra`.
inline std::vector<std::string> RunArgs(const TempDir& dir, const std::filesystem::path& packaged,
                                        const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "run", "--packaged", packaged.string(), "--data", (dir / "data").string(), "--cache", (dir / "cache").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace apptest
