// `virelune run --start java`: the game started as a phone starts it. Java
// starts first, makes the app's class loader, loads the layer's library and
// turns the frames from its game thread; the run shows exactly what the
// headless start shows, ends with the same statuses and quits gracefully on
// a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "command.h"

using apptest::Child;
using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class JavaStart : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "a sanitized layer cannot be loaded by Java's own program";
#endif
    }
    // The sample, in a data and cache folder of its own under `root`.
    static std::vector<std::string> SampleArgs(const std::filesystem::path& root, std::vector<std::string> more) {
        std::vector<std::string> args = {"run", "--data", (root / "data").string(), "--cache",
                                         (root / "cache").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

TEST_F(JavaStart, TheSampleRunsAsItDoesHeadless) {
    const auto loads = dir / "classes.txt";
    Result fromJava =
        Virelune(SampleArgs(dir / "java", {"--delta", "0.05", "--frames", "200", "--start", "java"}),
                 {"VIRELUNE_JNI_CHECK=1", "VIRELUNE_JAVA_OPTIONS=-Xlog:class+load=info:file=" + loads.string()});
    Result headless =
        Virelune(SampleArgs(dir / "headless", {"--delta", "0.05", "--frames", "200"}), {"VIRELUNE_JNI_CHECK=1"});
    ASSERT_EQ(fromJava.status, 0) << fromJava.err << fromJava.out;
    ASSERT_EQ(headless.status, 0) << headless.err << headless.out;
    // The same game, line for line, but for the folders each was given. Only
    // the log's lines count: checked JNI's periodic signal check may print
    // its own note ("Warning: SIGSEGV handler modified!") while either
    // process exits, at a moment no run decides.
    auto sameFolders = [&](const std::string& text, const std::string& root) {
        std::string log;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("[")) log += line + "\n";
        return std::regex_replace(log, std::regex((dir / root).string()), "ROOT");
    };
    EXPECT_EQ(sameFolders(fromJava.out, "java"), sameFolders(headless.out, "headless"));
    EXPECT_THAT(fromJava.out, HasSubstr("[info] device: dialog shown:"));
    EXPECT_THAT(fromJava.out, HasSubstr("exit status 0"));
    // Checked JNI found nothing to say, and it was Java that started: the
    // app process and the launcher were loaded, from the app's class loader.
    EXPECT_THAT(fromJava.err, Not(HasSubstr("WARNING")));
    EXPECT_THAT(fromJava.out, Not(HasSubstr("WARNING")));
    const std::string log = apptest::ReadAll(loads);
    EXPECT_THAT(log, HasSubstr(" org.virelune.process.AppProcess source: file:"));
    EXPECT_THAT(log, HasSubstr(" org.virelune.engine.GameLauncher source: shared objects file"));
}

TEST_F(JavaStart, TheRunsExitStatusIsTheProcesss) {
    const std::filesystem::path empty = dir / "empty";
    std::filesystem::create_directories(empty);
    Result r = Virelune(
        SampleArgs(dir.path(), {"--delta", "0.05", "--frames", "20", "--packaged", empty.string(), "--start", "java"}));
    EXPECT_EQ(r.status, 3) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("a script stage failed to start"));
    EXPECT_THAT(r.out, HasSubstr("exit status 3"));
}

TEST_F(JavaStart, AStopSignalEndsTheRunGracefully) {
    Child child(SampleArgs(dir.path(), {"--seconds", "60", "--start", "java"}), dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child.OutSoFar().find("device: dialog shown") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child.Signal(SIGTERM);
    Result r = child.Wait(std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_THAT(r.out, HasSubstr("[info]  OnApplicationQuit()"));
    EXPECT_THAT(r.out, HasSubstr("the signal SIGTERM; exit status 0"));
}

}  // namespace
