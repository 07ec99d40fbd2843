// A process hosting the VM can end with exit() while the VM's own threads
// still print: what catches their output must outlive the static objects
// that exit() destroys. One VM per process, so this suite has a program of
// its own, and the exiting process is a child of the test.
#include "interop/jvm.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child half of the test below (disabled: only that test runs it, in a
// process of its own). Keeps the collector busy, and so printing its log,
// and exits in the middle of that.
TEST(VmExit, DISABLED_Child) {
    interop::VmOptions options;
    options.classPath = {VIRELUNE_BINARY_DIR "/java/virelune-interop.jar"};
    options.extra = {"-Xmx16m", "-Xlog:gc*=debug:stderr"};
    interop::Vm::Configure(options);
    interop::Vm::Env();
    std::thread([] {
        JNIEnv* env = interop::Vm::Env();
        for (;;) env->DeleteLocalRef(env->NewByteArray(1 << 20));
    }).detach();
    std::this_thread::sleep_for(300ms);
    std::exit(0);
}

TEST(VmExit, OutputPrintedWhileTheProcessExitsIsSafe) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot watch the Java VM";
#endif
    const fs::path log = fs::temp_directory_path() / ("vm-exit-" + std::to_string(getpid()) + ".log");
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=VmExit.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    for (int run = 0; run < 3; ++run) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // A report made while the process exits can hang it: bounded.
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "run " << run << ": the process did not end";
        }
        std::stringstream output;
        output << std::ifstream(log).rdbuf();
        fs::remove(log);
        // The collector did print, through the host, before the end.
        EXPECT_NE(output.str().find("[gc"), std::string::npos) << output.str().substr(0, 2000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": status " << status << "\n"
            << output.str().substr(output.str().size() > 4000 ? output.str().size() - 4000 : 0);
    }
}

}  // namespace
