// The analytics file: whole lines from many threads at once, and a file that
// cannot be written.
#include "sdk/analytics_log.h"

#include "engine/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace {

// Each thread numbers its own events from 0, so the reader can check that every line parses, that
// none is missing, and that one thread's events keep their order. The order between threads is
// left open.
TEST(AnalyticsLog, LinesFromManyThreadsStayWhole) {
    support::TempDir dir;
    auto log = sdk::AnalyticsLog::ForDataDir(dir.path());
    EXPECT_EQ(log, sdk::AnalyticsLog::ForDataDir(dir.path()));  // one writer per file
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                nlohmann::ordered_json params;
                params["thread"] = t;
                params["i"] = i;
                // Padding grows from 500 to 699 characters, so records of differing lengths meet
                // in the file.
                params["pad"] = std::string(static_cast<std::size_t>(500 + i), 'x');
                params["bytes"] = std::string("\xff\xfe", 2);  // not UTF-8: replaced, not lost
                log->Append(t % 2 ? "firebase" : "thinkingdata", "e", params);
            }
        });
    // The file is read only after all writers have finished; the threads also hold references to
    // locals of this test.
    for (auto& t : threads) t.join();

    std::ifstream in(dir.path() / "analytics.jsonl");
    std::vector<int> seen(kThreads, 0);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto j = nlohmann::json::parse(line);  // throws on a torn line
        // seen[t] is the next i expected from thread t. After two lines from thread 3 it holds 2,
        // so a third line carrying i = 3 would fail here.
        EXPECT_EQ(j["params"]["i"], seen[j["params"]["thread"].get<int>()]++);
    }
    EXPECT_EQ(lines, kThreads * kEach);
}

// Every line of the file parses, and there are `expected` of them.
void ExpectWholeLines(const std::filesystem::path& file, std::size_t expected) {
    std::ifstream in(file);
    std::size_t lines = 0;
    // getline also returns a last line that lacks its newline, so a torn tail is counted and
    // parsed too.
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(nlohmann::json::accept(line)) << "line " << lines + 1 << ": " << line.substr(0, 80);
    EXPECT_EQ(lines, expected);
}

// What a killed writer may leave: the next writer's first event must still
// be a line of its own.
TEST(AnalyticsLog, APartialLastLineIsRemovedBeforeTheFirstAppend) {
    const std::string whole = R"({"sdk":"firebase","name":"a","params":{},"time":"x"})"
                              "\n";
    const struct {
        const char* name;
        std::string before;
        // The whole lines that survive plus the one appended event: two whole lines give 3, one
        // whole line and a torn tail give 2.
        std::size_t linesAfter;
    } cases[] = {
        {"empty", "", 1},
        {"whole lines", whole + whole, 3},
        {"torn after whole lines", whole + R"({"sdk":"fireb)", 2},
        {"only a torn line", R"({"sdk":"fireb)", 1},
        {"torn line longer than a read", whole + std::string(10000, 'x'), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const auto file = dir.path() / "analytics.jsonl";
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the log opens it.
        std::ofstream(file, std::ios::binary) << c.before;
        engine::LogCapture capture;
        sdk::AnalyticsLog log(file);
        EXPECT_TRUE(log.Append("thinkingdata", "b", {}));
        ExpectWholeLines(file, c.linesAfter);
        // A warning is expected only where a tail had to be removed, that is, where non-empty
        // content does not end in a newline.
        EXPECT_EQ(capture.texts(engine::LogLevel::Warning).size(),
                  c.before.empty() || c.before.back() == '\n' ? 0u : 1u);
    }
}

// A child appends large events until it is killed at a random moment; each
// time the next writer opens the file, every line is whole.
TEST(AnalyticsLog, KilledWritersLeaveOnlyWholeLines) {
    support::TempDir dir;
    const auto file = dir.path() / "analytics.jsonl";
    // The fixed seed repeats the delays, but where a kill lands still depends on scheduling, so
    // the torn count is printed and not asserted.
    std::mt19937 rng(2027);
    int torn = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(file);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child stays in this loop until SIGKILL, so it never returns into the test runner or
        // destroys the parent's temporary directory.
        if (child == 0) {
            sdk::AnalyticsLog log(file);
            nlohmann::ordered_json params;
            // 4 << 20 is 4,194,304 characters, long enough that a kill has a fair chance of
            // landing inside a write.
            params["pad"] = std::string(4 << 20, 'x');
            for (;;) log.Append("firebase", "big", params);
        }
        // Waits between 1,000 and 20,999 microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Once the child is reaped it can write no more, leaving the parent as the only writer.
        waitpid(child, &status, 0);
        engine::LogCapture capture;
        sdk::AnalyticsLog log(file);
        ASSERT_TRUE(log.Append("thinkingdata", "after", {}));
        torn += static_cast<int>(capture.texts(engine::LogLevel::Warning).size());
        std::ifstream in(file);
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line); ++lines)
            ASSERT_TRUE(nlohmann::json::accept(line)) << "round " << round << ", line " << lines + 1;
        // Only the "after" line is certain, since the child may die before completing a single
        // event.
        EXPECT_GE(lines, 1u);
    }
    std::printf("%d of %d kills left a partial line\n", torn, kRounds);
}

TEST(AnalyticsLog, AWriteThatFailsIsReportedOnce) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    support::TempDir dir;
    // On Linux /dev/full can be opened, but every write to it fails with ENOSPC, so the failure
    // comes from the write itself.
    std::filesystem::create_symlink("/dev/full", dir.path() / "analytics.jsonl");
    engine::LogCapture capture;
    sdk::AnalyticsLog log(dir.path() / "analytics.jsonl");
    EXPECT_FALSE(log.Append("firebase", "a", {}));
    EXPECT_FALSE(log.Append("firebase", "b", {}));
    const auto errors = capture.texts(engine::LogLevel::Error);
    // Both appends return false, yet only the first failure is logged.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
}

}  // namespace
