// The keeper of large blocks on its own: a block given back is kept and
// reused, at most two are kept, a smaller need cuts one to size, and what is
// kept goes back to the system when released or once idle.
#include "base/large_blocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr size_t kMiB = 1 << 20;

class LargeBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        base::SetKeptLargeBlockIdleTime(std::chrono::seconds(5));
        base::ReleaseKeptLargeBlocks();
    }
    void TearDown() override { base::ReleaseKeptLargeBlocks(); }
};

TEST_F(LargeBlocks, AGivenBackBlockIsKeptAndTakenAgain) {
    const size_t bytes = base::LargeBlockBytes(4 * kMiB);
    void* a = base::TakeLargeBlock(bytes, false);
    ASSERT_NE(a, nullptr);
    std::memset(a, 1, bytes);
    base::GiveLargeBlock(a, bytes);
    EXPECT_EQ(base::KeptLargeBlocks().count, 1u);
    EXPECT_EQ(base::KeptLargeBlocks().bytes, bytes);
    void* b = base::TakeLargeBlock(bytes, false);
    EXPECT_EQ(b, a);
    EXPECT_EQ(base::KeptLargeBlocks().count, 0u);
    base::GiveLargeBlock(b, bytes);
}

TEST_F(LargeBlocks, AtMostTheTwoNewestAreKept) {
    void* blocks[3];
    for (size_t i = 0; i < 3; ++i) blocks[i] = base::TakeLargeBlock((4 + i) * kMiB, false);
    for (size_t i = 0; i < 3; ++i) base::GiveLargeBlock(blocks[i], (4 + i) * kMiB);
    EXPECT_EQ(base::KeptLargeBlocks().count, 2u);
    EXPECT_EQ(base::KeptLargeBlocks().bytes, 11 * kMiB);
}

TEST_F(LargeBlocks, ASmallerNeedCutsAKeptBlockAndKeepsTheTailOnlyWhenAsked) {
    for (bool keepTail : {false, true}) {
        base::ReleaseKeptLargeBlocks();
        void* big = base::TakeLargeBlock(8 * kMiB, false);
        base::GiveLargeBlock(big, 8 * kMiB);
        void* small = base::TakeLargeBlock(3 * kMiB, keepTail);
        EXPECT_EQ(small, big) << keepTail;
        EXPECT_EQ(base::KeptLargeBlocks().bytes, keepTail ? 5 * kMiB : 0) << keepTail;
        if (keepTail) {
            // The kept tail is what lets the block grow in place.
            EXPECT_EQ(base::ExtendLargeBlock(small, 3 * kMiB, 8 * kMiB), 8 * kMiB);
            base::GiveLargeBlock(small, 8 * kMiB);
        } else {
            base::GiveLargeBlock(small, 3 * kMiB);
        }
    }
}

TEST_F(LargeBlocks, KeptBlocksGoBackWhenReleasedOrIdle) {
    void* a = base::TakeLargeBlock(4 * kMiB, false);
    base::GiveLargeBlock(a, 4 * kMiB);
    base::ReleaseKeptLargeBlocks();
    EXPECT_EQ(base::KeptLargeBlocks().count, 0u);

    a = base::TakeLargeBlock(4 * kMiB, false);
    base::GiveLargeBlock(a, 4 * kMiB);
    base::SetKeptLargeBlockIdleTime(std::chrono::milliseconds(20));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (base::KeptLargeBlocks().count > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(base::KeptLargeBlocks().count, 0u);
    EXPECT_EQ(base::KeptLargeBlocks().bytes, 0u);
}

}  // namespace
