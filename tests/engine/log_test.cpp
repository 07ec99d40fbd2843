// The log: console format, file copy, capture, minimum level.
#include "engine/log.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

// Checks how log entries reach the console, a log file and in-memory captures, and how the minimum
// level and a living capture change that. Console text is collected through GoogleTest's stdout
// capture and compared as a whole, so a missing or extra line fails. The console switch, the file
// and the minimum level are set through free functions and outlast a test, so the tests switch the
// console on where they read it and undo the file and level they set.
TEST(Log, ConsoleLinesCarryTheLevel) {
    engine::SetConsoleLogEnabled(true);
    testing::internal::CaptureStdout();
    engine::LogInfo("plain");
    engine::LogWarning("careful");
    engine::LogError("broken");
    engine::LogFormat(engine::LogLevel::Info, "{0} : {1}", "file:///x.txt", "text");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[info] plain\n[warning] careful\n[error] broken\n[info] file:///x.txt : text\n");
}

// A text with line breaks (a file's content, a script's message) stays one
// entry per line on the console and in the file, and a NUL byte does not cut
// it short; captures keep the text.
TEST(Log, EntryWithLineBreaksIsOneLine) {
    support::TempDir dir;
    // With false the capture collects entries without silencing the console, whose output this
    // test also needs.
    engine::LogCapture capture(false);
    engine::SetConsoleLogEnabled(true);
    ASSERT_TRUE(engine::SetLogFile(dir.Path("run.log")));
    testing::internal::CaptureStdout();
    engine::LogInfo("file:///x.txt : first\nsecond\r\n");
    // The explicit length of 9 counts 3 + 1 + 5 characters. Without it the view would end at the
    // NUL and hold only "nul".
    engine::LogError(std::string_view("nul\0after", 9));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(engine::SetLogFile(""));
    // Line breaks become the two visible characters of their escape, while the NUL goes through as
    // a raw byte. The second string again needs its length so that the expected text is not cut
    // short.
    const std::string expected =
        "[info] file:///x.txt : first\\nsecond\\r\\n\n[error] " + std::string("nul\0after", 9) + "\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(support::ReadFile(dir.Path("run.log")), expected);
    EXPECT_TRUE(capture.Has(engine::LogLevel::Info, "file:///x.txt : first\nsecond\r\n"));
}

TEST(Log, FileSinkCopiesTheConsoleLines) {
    support::TempDir dir;
    engine::LogCapture quiet;
    std::string path = dir.Path("run.log");
    ASSERT_TRUE(engine::SetLogFile(path));
    engine::LogInfo("one");
    engine::LogError("two \xE4\xB8\xAD");
    ASSERT_TRUE(engine::SetLogFile(""));
    engine::LogInfo("not copied");
    EXPECT_EQ(support::ReadFile(path), "[info] one\n[error] two \xE4\xB8\xAD\n");
    // A directory that does not exist is not created; the failure is reported by the return value.
    EXPECT_FALSE(engine::SetLogFile(dir.Path("no/such/dir/x.log")));
}

TEST(Log, MinimumLevelFiltersConsoleButNotCaptures) {
    engine::LogCapture capture(false);
    engine::SetConsoleLogEnabled(true);
    engine::SetMinimumLogLevel(engine::LogLevel::Warning);
    testing::internal::CaptureStdout();
    engine::LogInfo("hidden");
    engine::LogWarning("shown");
    std::string out = testing::internal::GetCapturedStdout();
    // Put back before the checks, so a failing one cannot leave later tests with a raised level.
    engine::SetMinimumLogLevel(engine::LogLevel::Info);
    EXPECT_EQ(out, "[warning] shown\n");
    EXPECT_THAT(capture.entries(), ElementsAre(engine::LogEntry{engine::LogLevel::Info, "hidden"},
                                               engine::LogEntry{engine::LogLevel::Warning, "shown"}));
}

TEST(Log, CaptureSilencesTheConsoleOnlyWhileItLives) {
    engine::SetConsoleLogEnabled(true);
    testing::internal::CaptureStdout();
    {
        engine::LogCapture capture;
        engine::LogInfo("captured");
        EXPECT_TRUE(capture.Has(engine::LogLevel::Info, "captured"));
        // Has compares the level and the whole text, while Contains accepts part of a text.
        EXPECT_TRUE(capture.Contains(engine::LogLevel::Info, "apt"));
        EXPECT_FALSE(capture.Has(engine::LogLevel::Error, "captured"));
        capture.Clear();
        EXPECT_EQ(capture.size(), 0u);
    }
    // Logged after the capture's scope has closed, so this is the only entry that may show up in
    // the collected output.
    engine::LogInfo("after");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[info] after\n");
}

TEST(Log, LevelNamesRoundTrip) {
    for (auto level : {engine::LogLevel::Info, engine::LogLevel::Warning, engine::LogLevel::Error})
        EXPECT_EQ(engine::ParseLogLevel(engine::LogLevelName(level)), level);
    // An unknown name gives an empty optional; it does not fall back to some default level.
    EXPECT_EQ(engine::ParseLogLevel("debug"), std::nullopt);
}

}  // namespace
