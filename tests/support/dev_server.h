// The development server as a child process for tests: started on free
// ports over a root folder, its first line parsed for the ports, killed at
// the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace support {

class DevServer {
public:
    explicit DevServer(const std::string& root) {
        std::string binary = std::string(VIRELUNE_BINARY_DIR) + "/src/devserver/virelune-devserver";
        if (!std::filesystem::exists(binary)) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Its error output goes nowhere near the test runner's: a server
        // that outlived its test would keep the runner's pipe open and the
        // runner waiting. It gets a process group of its own, so the whole
        // group can be killed at the end.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> args = {binary, "--root", root, "--http-port", "0", "--tcp-port", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
        char line[256] = {};
        pollfd p{fds[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&p, 1, 10000) > 0 && std::fgets(line, sizeof line, out_)) first_ = line;
        std::smatch m;
        if (std::regex_search(first_, m, std::regex(R"(^virelune-devserver http=(\d+) tcp=(\d+))"))) {
            http_ = std::stoi(m[1]);
            tcp_ = std::stoi(m[2]);
        }
    }
    ~DevServer() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);  // its whole process group
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_) std::fclose(out_);
    }
    bool running() const { return pid_ > 0 && tcp_ > 0; }
    int http() const { return http_; }
    int tcp() const { return tcp_; }
    const std::string& first() const { return first_; }
    // Sends SIGTERM; the exit status once it ended (bounded wait), or -1.
    int Terminate() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // The rest of its output (after it ended).
    std::string Output() {
        std::string all;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) all.append(buf, n);
        return all;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string first_;
    int http_ = 0, tcp_ = 0;
};

}  // namespace support
