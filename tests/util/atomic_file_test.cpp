// A file replaced through AtomicFileWriter must read as the old content or the
// new one, whole, whenever the writing process dies.
#include "util/atomic_file.h"
#include "unity_helper/unity_helper.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

TEST(AtomicFileWriter, UncommittedContentNeverReachesTheTarget) {
    support::TempDir dir;
    std::string target = dir.WriteFile("t.bin", "old");
    {
        Util::AtomicFileWriter writer(target);
        writer.Write(std::string_view("new content"));
        EXPECT_EQ(support::ReadFile(target), "old");
        EXPECT_TRUE(fs::exists(writer.TempPath()));
        EXPECT_EQ(fs::path(writer.TempPath()).parent_path(), fs::path(target).parent_path());
    }  // dropped without Commit
    EXPECT_EQ(support::ReadFile(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the temporary file is removed";

    Util::AtomicFileWriter writer(target);
    writer.Write(std::string_view("new"));
    writer.Commit();
    EXPECT_EQ(support::ReadFile(target), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileWriter, LargeWritesArriveIntact) {
    support::TempDir dir;
    std::string target = dir.Path("big.bin");
    std::string expected;
    Util::AtomicFileWriter writer(target);
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        std::string piece(rng() % (3 << 20), static_cast<char>('a' + i % 26));  // around the buffer size
        writer.Write(std::string_view(piece));
        expected += piece;
    }
    writer.Commit();
    EXPECT_EQ(writer.BytesWritten(), expected.size());
    EXPECT_TRUE(support::ReadFile(target) == expected);
}

TEST(AtomicFileWriter, ReplacesAFileWhoseNameIsAsLongAsTheSystemAllows) {
    support::TempDir dir;
    const std::string target = dir.Path(std::string(255, 'n'));
    UnityHelper::WriteStringToFile(target, "one");
    UnityHelper::WriteStringToFile(target, "two");
    EXPECT_EQ(support::ReadFile(target), "two");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFileWriter, MissingDirectoryFailsAtOnce) {
    support::TempDir dir;
    EXPECT_THROW(Util::AtomicFileWriter(dir.Path("no/such/dir/f")), fs::filesystem_error);
}

// Killed writers left their temporary files for ever (38 of a 128 MiB
// download after 55 kills): the next write to the target removes those of
// our naming whose writer is gone, and nothing else.
TEST(AtomicFileWriter, NextWriteRemovesStaleTemporariesOfOurNamingOnly) {
    support::TempDir dir;
    const std::string target = dir.WriteFile("file.bin", "old");
    const std::vector<std::string> stale = {".file.bin.0123456789ab.tmp", ".file.bin.ffffffffffff.tmp"};
    const std::vector<std::string> foreign = {
        ".file.bin.0123456789AB.tmp",  // not our digits
        ".file.bin.0123456789a.tmp",   // too short
        ".file.bin.0123456789ab.tmp.keep",
        ".other.bin.0123456789ab.tmp",  // another target's
        "file.bin.tmp",
        ".file.bin.tmp",
    };
    for (const auto& name : stale) dir.WriteFile(name, "left by a killed writer");
    for (const auto& name : foreign) dir.WriteFile(name, "not ours");
    Util::AtomicFileWriter live(target);  // a writer still running keeps its temporary
    live.Write(std::string_view("in progress"));

    UnityHelper::WriteStringToFile(target, "new");
    EXPECT_EQ(support::ReadFile(target), "new");
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir.Path(name))) << name;
    for (const auto& name : foreign) EXPECT_EQ(support::ReadFile(dir.Path(name)), "not ours") << name;
    EXPECT_TRUE(fs::exists(live.TempPath()));
    live.Commit();
    EXPECT_EQ(support::ReadFile(target), "in progress");
}

// A child rewrites the file over and over with one of two contents, each a
// few MiB; it is killed at random moments. Every time, the file must be one
// of the two contents, whole.
TEST(AtomicFileWriter, KilledWriterLeavesOldOrNewWhole) {
    support::TempDir dir;
    const std::string target = dir.Path("state.bin");
    const std::string a(3 << 20, 'a'), b(5 << 20, 'b');
    UnityHelper::WriteStringToFile(target, a);

    std::mt19937 rng(12345);
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) UnityHelper::WriteStringToFile(target, i % 2 ? a : b);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 60000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        auto content = support::ReadFile(target);
        ASSERT_TRUE(content.has_value());
        ASSERT_TRUE(*content == a || *content == b) << "round " << round << ": " << content->size() << " bytes";
    }
    // What the kills left behind goes with the next write.
    UnityHelper::WriteStringToFile(target, "after");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Writers in several processes replace one file at once. Each starting
// writer clears the temporaries of dead ones: a live writer's must never look
// dead, or its commit finds its temporary gone ("cannot replace file").
TEST(AtomicFileWriter, WritersInManyProcessesNeverLoseTheirTemporary) {
    support::TempDir dir;
    const std::string target = dir.Path("shared.bin");
    constexpr int kProcesses = 3, kCommits = 400;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            const std::string content(4096, static_cast<char>('a' + p));
            for (int i = 0; i < kCommits; ++i) {
                try {
                    UnityHelper::WriteStringToFile(target, content);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
            _exit(std::min(failures, 255));
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "commits that failed in one process";
    }
    const auto content = support::ReadFile(target);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->size(), 4096u);
}
