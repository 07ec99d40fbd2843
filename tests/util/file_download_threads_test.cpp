// FileDownload hands the disk work to a writer thread; these cases run under
// ThreadSanitizer too.
#include "util/download_to_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Entries(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

// Feeds `total` bytes in pieces of `piece`; the byte at i is i % 251.
bool Feed(Util::FileDownload& d, std::size_t total, std::size_t piece) {
    std::string chunk;
    for (std::size_t at = 0; at < total; at += piece) {
        std::size_t n = std::min(piece, total - at);
        chunk.resize(n);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>((at + i) % 251);
        if (!d.OnChunk(reinterpret_cast<const std::uint8_t*>(chunk.data()), n)) return false;
    }
    return true;
}

bool HasExpectedContent(const std::string& path, std::size_t total) {
    auto content = support::ReadFile(path);
    if (!content || content->size() != total) return false;
    for (std::size_t i = 0; i < total; ++i)
        if ((*content)[i] != static_cast<char>(i % 251)) return false;
    return true;
}

}  // namespace

TEST(FileDownloadThreads, ManyBlocksArriveInOrder) {
    support::TempDir dir;
    const std::size_t total = Util::FileDownload::kBlockSize * (Util::FileDownload::kQueuedBlocks + 5) + 12345;
    std::string target = dir.Path("a/b/file.bin");
    Util::FileDownload d(target, 16);
    ASSERT_TRUE(Feed(d, total, 16384 + 7));
    EXPECT_EQ(d.receivedBytes(), total);
    EXPECT_EQ(d.preview().size(), 16u);
    EXPECT_FALSE(fs::exists(target)) << "nothing under the target name before the commit";
    d.StartCommit();
    d.Commit();
    EXPECT_TRUE(d.commitDone());
    EXPECT_TRUE(HasExpectedContent(target, total));
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a", "a/b", "a/b/file.bin"}));
}

TEST(FileDownloadThreads, DiscardMidwayLeavesNothing) {
    support::TempDir dir;
    std::string existing = dir.WriteFile("keep/file.bin", "old");
    {
        Util::FileDownload d(existing, 0);
        ASSERT_TRUE(Feed(d, 5 << 20, 16384));
        d.Discard();
        EXPECT_FALSE(d.OnChunk(reinterpret_cast<const std::uint8_t*>("x"), 1)) << "a discarded download refuses more";
    }
    {
        Util::FileDownload d(dir.Path("new/deeper/file.bin"), 0);
        ASSERT_TRUE(Feed(d, 3 << 20, 16384));
    }  // dropped without a decision: discarded
    EXPECT_EQ(support::ReadFile(existing), "old");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"keep", "keep/file.bin"}));
}

TEST(FileDownloadThreads, AFailedWriteAbortsAndCommitRethrows) {
    support::TempDir dir;
    std::string target = dir.WriteFile("t/file.bin", "old");
    // Files may not grow past 2 MiB for this test: the writer thread's
    // write fails with EFBIG (the signal that would come with it is ignored).
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 2 << 20;
    setrlimit(RLIMIT_FSIZE, &small);

    Util::FileDownload d(target, 0);
    bool accepted = Feed(d, 40 << 20, 65536);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(accepted) << "the transfer is refused once the disk fails";
    EXPECT_TRUE(d.writeFailed());
    EXPECT_THROW(d.Commit(), fs::filesystem_error);
    EXPECT_EQ(support::ReadFile(target), "old");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"t", "t/file.bin"}));
}

TEST(FileDownloadThreads, EmptyBodyMakesAnEmptyFile) {
    support::TempDir dir;
    std::string target = dir.Path("e/empty.bin");
    Util::FileDownload d(target, 0);
    d.Commit();
    EXPECT_EQ(support::ReadFile(target), "");
}

// The temporary file cannot be made when the first chunk arrives (no file
// descriptor is free), and that has passed by the time of the commit: the
// commit must fail without putting anything, even an empty file, in place.
TEST(FileDownloadThreads, AFailedFirstChunkNeverReplacesTheTarget) {
    support::TempDir dir;
    std::string target = dir.WriteFile("t/file.bin", "old");
    Util::FileDownload d(target, 0);

    struct rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    struct rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &none);
    bool accepted = d.OnChunk(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_FALSE(accepted);
    EXPECT_TRUE(d.writeFailed());
    EXPECT_THROW(d.Commit(), fs::filesystem_error);
    EXPECT_EQ(support::ReadFile(target), "old");
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"t", "t/file.bin"}));
}
