// ZipHelper against streams made here with liblzma's encoders: with and
// without an end marker, with the size field right, short, long or unknown,
// and against broken containers and unusable files.
#include "storage/zip_helper.h"

#include "storage/lzma_samples.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lzma_samples::Bytes;

namespace {

// Text-like data that compresses but has no long runs: a fair test of the
// decoder's matches and literals.
Bytes SampleData(size_t size, unsigned seed = 7) {
    static const char* words[] = {"lune ", "vire ", "archive ", "dictionary ", "stream ", "marker\n", "0123 "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        for (const char* p = w; *p && out.size() < size; ++p) out.push_back(uint8_t(*p));
    }
    return out;
}

using lzma_samples::SetSizeField;
using lzma_samples::WithEndMarker;
using lzma_samples::WithoutEndMarker;

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool IsPrefix(const Bytes& prefix, const Bytes& of) {
    return prefix.size() <= of.size() && std::equal(prefix.begin(), prefix.end(), of.begin());
}

class ZipHelperTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A test may leave the directory unwritable; removal needs it back.
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    static Bytes Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Unpacks `container` both ways, checking that the two agree.
    bool Unpack(const Bytes& container, Bytes* output) {
        bool from_data = ZipHelper::DecompressionData(container, Path("data.out"));
        Write(Path("in.lzma"), container);
        bool from_file = ZipHelper::DecompressionFile(Path("in.lzma"), Path("file.out"));
        EXPECT_EQ(from_data, from_file);
        *output = Read(Path("data.out"));
        EXPECT_EQ(*output, Read(Path("file.out")));
        return from_data;
    }

    support::TempDir tempDir_;
    const fs::path& dir_ = tempDir_.path();
};

// Bigger than the readers' and writers' chunks, so chunk edges are crossed.
const Bytes kData = SampleData(600 * 1024);
const Bytes kMarked = WithEndMarker(kData);

struct WellFormedCase {
    const char* name;
    Bytes container;
    size_t expected_size;
};

TEST_F(ZipHelperTest, WellFormedContainersDecodeToTheBoundedOutput) {
    const Bytes& marked = kMarked;
    Bytes exact = kMarked, shorter = kMarked, longer = kMarked;
    SetSizeField(exact, kData.size());
    SetSizeField(shorter, 1000);
    SetSizeField(longer, kData.size() + 5000);
    const Bytes garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x5d};
    const WellFormedCase cases[] = {
        {"unknown size, end marker", marked, kData.size()},
        {"exact size, end marker", exact, kData.size()},
        {"size smaller than the content", shorter, 1000},
        {"size larger than the data, end marker ends it", longer, kData.size()},
        {"no end marker, exact size", WithoutEndMarker(kData, kData.size()), kData.size()},
        {"no end marker, size smaller", WithoutEndMarker(kData, 70000), 70000},
        {"trailing garbage after the end marker", Concat(marked, garbage), kData.size()},
        {"trailing garbage after the counted bytes", Concat(WithoutEndMarker(kData, kData.size()), garbage),
         kData.size()},
        {"empty content with end marker", WithEndMarker({}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_TRUE(Unpack(c.container, &out));
        EXPECT_EQ(out.size(), c.expected_size);
        EXPECT_TRUE(IsPrefix(out, kData));
    }
}

struct BrokenCase {
    const char* name;
    Bytes container;
    bool ok;
    bool garbled = false;  // corrupt data decodes to garbage before it fails
};

TEST_F(ZipHelperTest, ShortAndBrokenContainers) {
    const Bytes& marked = kMarked;
    Bytes corrupt = kMarked;
    for (size_t i = 0; i < 64; ++i) corrupt[corrupt.size() / 3 + i] ^= 0xa5;
    Bytes bad_props = kMarked;
    bad_props[0] = 225;
    Bytes huge_dictionary = kMarked;  // 4 GiB, size unknown: refused
    for (int i = 1; i < 5; ++i) huge_dictionary[i] = 0xff;
    const BrokenCase cases[] = {
        // Missing header bytes count as zero: size 0, nothing to decode.
        {"empty input", {}, true},
        {"properties and dictionary only", {0x5d, 0x00, 0x00, 0x10, 0x00}, true},
        {"size field cut short, no data", {0x5d, 0x00, 0x00, 0x10, 0x00, 0x10}, false},
        {"header only, size unknown", Bytes(marked.begin(), marked.begin() + 13), false},
        {"truncated data", Bytes(marked.begin(), marked.begin() + marked.size() / 2), false},
        {"corrupted data", corrupt, false, true},
        {"properties byte 225", bad_props, false},
        {"properties byte 255 with size 0", {0xff, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        // lc 4 + lp 1: within the byte's range, beyond what liblzma decodes.
        {"lc + lp above 4", {13, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"dictionary beyond the bound", huge_dictionary, false},
        {"no end marker, size larger than the data", WithoutEndMarker(kData, kData.size() + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(Unpack(c.container, &out), c.ok);
        // What was decoded before the failure stays; nothing else is there.
        if (!c.garbled) {
            EXPECT_TRUE(IsPrefix(out, kData));
        }
        EXPECT_LE(out.size(), kData.size());
    }
}

TEST_F(ZipHelperTest, LargeDictionaryIsFineWhenTheKnownSizeIsSmall) {
    Bytes small(kData.begin(), kData.begin() + 5000);
    Bytes container = WithoutEndMarker(small, small.size());
    for (int i = 1; i < 5; ++i) container[i] = 0xff;  // asks for 4 GiB
    Bytes out;
    EXPECT_TRUE(Unpack(container, &out));
    EXPECT_EQ(out, small);
}

TEST_F(ZipHelperTest, ExistingOutputIsReplacedEvenWhenDecodingFails) {
    Bytes bad = kMarked;
    bad[0] = 225;
    Write(Path("out"), SampleData(100, 1));
    EXPECT_FALSE(ZipHelper::DecompressionData(bad, Path("out")));
    ASSERT_TRUE(fs::exists(Path("out")));
    EXPECT_EQ(fs::file_size(Path("out")), 0u);
}

TEST_F(ZipHelperTest, TruncatedInputLeavesWhatWasDecoded) {
    const Bytes& marked = kMarked;
    Bytes out;
    EXPECT_FALSE(Unpack(Bytes(marked.begin(), marked.end() - 100), &out));
    EXPECT_GT(out.size(), kData.size() / 2);  // written while decoded, not at the end
    EXPECT_TRUE(IsPrefix(out, kData));
}

TEST_F(ZipHelperTest, UnusableOutputGivesFalse) {
    const Bytes& container = kMarked;
    EXPECT_FALSE(ZipHelper::DecompressionData(container, Path("missing/dir/out")));
    EXPECT_FALSE(fs::exists(Path("missing")));
    EXPECT_FALSE(ZipHelper::DecompressionData(container, dir_.string()));  // a directory
    // A NUL byte in a name would otherwise cut it to another file's name.
    const std::string nul("\0x", 2);
    EXPECT_FALSE(ZipHelper::DecompressionData(container, Path("cut") + nul));
    Write(Path("in.lzma"), container);
    EXPECT_FALSE(ZipHelper::DecompressionFile(Path("in.lzma"), Path("cut") + nul));
    EXPECT_FALSE(fs::exists(Path("cut")));
    Write(Path("out"), {4, 5});
    EXPECT_FALSE(ZipHelper::DecompressionFile(Path("in.lzma") + nul, Path("out")));
    EXPECT_EQ(Read(Path("out")), (Bytes{4, 5}));
    // A write error in the middle (the device is full).
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(ZipHelper::DecompressionData(container, "/dev/full"));
    }
}

TEST_F(ZipHelperTest, MissingInputFileLeavesOutputUntouched) {
    Write(Path("out"), {1, 2, 3});
    EXPECT_FALSE(ZipHelper::DecompressionFile(Path("absent.lzma"), Path("out")));
    EXPECT_EQ(Read(Path("out")), (Bytes{1, 2, 3}));
}

TEST_F(ZipHelperTest, UnpackingAFileOntoItselfIsRefused) {
    const Bytes& container = kMarked;
    Write(Path("self.lzma"), container);
    EXPECT_FALSE(ZipHelper::DecompressionFile(Path("self.lzma"), Path("self.lzma")));
    EXPECT_EQ(Read(Path("self.lzma")), container);
}

// Runs `body` as an unprivileged user when we are root (root ignores file
// modes), in a child so that the test process keeps its identity.
template <typename Body>
bool AsUnprivileged(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        _exit(body() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not drop privileges";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(ZipHelperTest, ReadOnlyInputAndUnwritableDirectoryGiveFalse) {
    fs::permissions(dir_, fs::perms::all);
    Write(Path("ro.lzma"), kMarked);
    fs::permissions(Path("ro.lzma"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Write(Path("out"), {9, 9});
    fs::permissions(Path("out"), fs::perms::all);
    // The input is opened for reading and writing, so a read-only one fails,
    // before the output is touched.
    EXPECT_FALSE(AsUnprivileged([&] { return ZipHelper::DecompressionFile(Path("ro.lzma"), Path("out")); }));
    EXPECT_EQ(Read(Path("out")), (Bytes{9, 9}));

    fs::create_directory(Path("locked"));
    fs::permissions(Path("locked"),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    const Bytes& container = kMarked;
    EXPECT_FALSE(AsUnprivileged([&] { return ZipHelper::DecompressionData(container, Path("locked/out")); }));
    EXPECT_FALSE(fs::exists(Path("locked/out")));
    // The same call with a usable directory succeeds as that user.
    EXPECT_TRUE(AsUnprivileged([&] { return ZipHelper::DecompressionData(container, Path("out")); }));
}

}  // namespace
