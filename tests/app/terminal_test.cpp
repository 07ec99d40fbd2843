// `virelune dev` at a real terminal (a pseudo-terminal whose session it
// leads, as a shell's job would): the console reads what is typed, Ctrl-C
// ends the session gracefully, and closing the terminal leaves no process of
// the session behind (the run, the development server).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command.h"

using apptest::TempDir;
using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// The processes whose environment holds `tag` (every process the session
// starts inherits it).
std::vector<pid_t> Tagged(const std::string& tag) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (environ.find(tag) != std::string::npos) pids.push_back(std::stoi(name));
    }
    return pids;
}

bool NoneLeft(const std::string& tag, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Tagged(tag).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class Terminal {
public:
    Terminal(const std::vector<std::string>& args, const std::string& tag) {
        std::vector<std::string> all = {apptest::Program().string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string var = "VIRELUNE_TEST_TAG=" + tag;
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            putenv(var.data());
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        CloseTerminal();
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads what the terminal shows until `text` appears or `limit` passes.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) return false;
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }
    void Type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
    void CloseTerminal() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    // The exit status, or -1 when it did not end in time (or by a signal).
    int Wait(std::chrono::seconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            if (master_ >= 0) ReadSome(20);
            else std::this_thread::sleep_for(20ms);
        }
        done_ = true;
        while (master_ >= 0 && ReadSome(0)) {}
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& screen() const { return screen_; }

private:
    // False once the terminal has nothing more to give (closed, or hung up).
    bool ReadSome(int ms) {
        pollfd p{master_, POLLIN, 0};
        const int ready = poll(&p, 1, ms);
        if (ready < 0) return false;
        if (ready == 0) return true;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool done_ = false;
    std::string screen_;
    std::size_t seen_ = 0;
};

std::string UniqueTag() {
    std::random_device random;
    return "terminal-" + std::to_string(getpid()) + "-" + std::to_string(random());
}

// What a failing test left running is ended, so it fails alone.
struct EndLeftovers {
    std::string tag = UniqueTag();
    ~EndLeftovers() {
        for (pid_t pid : Tagged(tag)) kill(pid, SIGKILL);
    }
};

// A game that runs until it is stopped.
std::vector<std::string> DevArgs(const TempDir& dir) {
    dir.Write("game/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})\n");
    dir.Write("game/LuaMain.lua", R"(
CS.UnityHelper.Log("terminal: main stage up")
MainValue = {}
for _, f in ipairs({'Update', 'LateUpdate', 'OnDisable', 'OnApplicationQuit', 'UnInit'}) do
    MainValue[f] = function() end
end
)");
    return {"dev", (dir / "game").string(), "--work", (dir / "work").string(), "--console", "--seconds", "60"};
}

TEST(DevAtATerminal, TheConsoleAnswersAndCtrlCEndsTheSession) {
    TempDir dir;
    EndLeftovers leftovers;
    const std::string& tag = leftovers.tag;
    Terminal terminal(DevArgs(dir), tag);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitFor("terminal: main stage up")) << terminal.screen();

    terminal.Type("6 * 7\n");
    EXPECT_TRUE(terminal.WaitFor("console= 42")) << terminal.screen();
    // An entry over several lines, and a table shown with its contents.
    terminal.Type("for i = 1, 3 do\n  squares = squares or {}\n  squares[i] = i * i\nend\nsquares\n");
    EXPECT_TRUE(terminal.WaitFor("console= {1, 4, 9}")) << terminal.screen();
    terminal.Type("nosuch.field\n");
    EXPECT_TRUE(terminal.WaitFor("console! stdin:1: attempt to index a nil value (global 'nosuch')"))
        << terminal.screen();

    terminal.Type("\x03");  // Ctrl-C
    EXPECT_EQ(terminal.Wait(), 0) << terminal.screen();
    EXPECT_THAT(terminal.screen(), HasSubstr("the signal SIGINT"));
    EXPECT_TRUE(NoneLeft(tag, 10s)) << "still running: " << Tagged(tag).size() << " process(es)";
}

TEST(DevAtATerminal, ClosingTheTerminalLeavesNothingRunning) {
    TempDir dir;
    EndLeftovers leftovers;
    const std::string& tag = leftovers.tag;
    Terminal terminal(DevArgs(dir), tag);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.WaitFor("terminal: main stage up")) << terminal.screen();
    ASSERT_GE(Tagged(tag).size(), 3u) << "the session, its run and its development server";

    terminal.CloseTerminal();  // the session gets SIGHUP
    terminal.Wait();
    EXPECT_TRUE(NoneLeft(tag, 20s)) << "still running: " << Tagged(tag).size() << " process(es)";
}

}  // namespace
