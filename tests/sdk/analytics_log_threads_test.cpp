// The analytics file: whole lines from many threads at once, and a file that
// cannot be written.
#include "sdk/analytics_log.h"

#include "engine/log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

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
                // The padding grows from 500 to 699 characters, so lines are long and differ in
                // length, which makes a mix of two writes likely to show up as text that does not
                // parse.
                params["pad"] = std::string(static_cast<std::size_t>(500 + i), 'x');
                params["bytes"] = std::string("\xff\xfe", 2);  // not UTF-8: replaced, not lost
                // Odd threads write as one SDK and even threads as the other, so both names go
                // through the same writer at once.
                log->Append(t % 2 ? "firebase" : "thinkingdata", "e", params);
            }
        });
    // All writers have to be joined before the file is read, or the line count could fall short.
    for (auto& t : threads) t.join();

    std::ifstream in(dir.path() / "analytics.jsonl");
    std::vector<int> seen(kThreads, 0);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        const auto j = nlohmann::json::parse(line);  // throws on a torn line
        // seen[t] is the next i expected from thread t. Lines of different threads may mix in any
        // order, but those of one thread must come as 0, 1, 2 up to 199.
        EXPECT_EQ(j["params"]["i"], seen[j["params"]["thread"].get<int>()]++);
    }
    EXPECT_EQ(lines, kThreads * kEach);
}

TEST(AnalyticsLog, AWriteThatFailsIsReportedOnce) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    support::TempDir dir;
    // On Linux /dev/full can be opened but refuses every write for lack of space, so the failure
    // comes from the write and not from the open.
    std::filesystem::create_symlink("/dev/full", dir.path() / "analytics.jsonl");
    engine::LogCapture capture;
    sdk::AnalyticsLog log(dir.path() / "analytics.jsonl");
    EXPECT_FALSE(log.Append("firebase", "a", {}));
    // The second call must still return false; only the error line is held back.
    EXPECT_FALSE(log.Append("firebase", "b", {}));
    const auto errors = capture.texts(engine::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
}

}  // namespace
