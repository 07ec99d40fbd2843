// Unpacking a 64 MiB .lzma file (made by `xz --format=lzma`) three ways, in
// the same run and into the same output file:
//   ZipHelper    ZipHelper::DecompressionFile (and DecompressionData, for
//                reference: it holds the input whole)
//   xz           `xz --format=lzma -dc in > out`
//   bare loop    lzma_alone_decoder + lzma_code with a 64 KiB output buffer
// Each run is a child process, so its peak resident memory (ru_maxrss) is
// its own. Reports the median wall time of several interleaved rounds, the
// speed relative to each baseline, and the peak memory against the
// dictionary size from the file's header.
//
//   bench_lzma_unpack_bench [--mib N] [--rounds N] [--preset N]
#include "storage/zip_helper.h"

#include <fcntl.h>
#include <lzma.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Builds a test file, packs it with the xz tool, then has several unpackers restore it and
// compares their time and memory. main drives it all: every variant reads the same packed file and
// writes the same output path in a temporary directory, and returns a Result from a child process.
// The output is checked against the original data before a time counts, and a failure or mismatch
// ends the run. The medians and the highest peaks are printed at the end, together with the
// dictionary size read from the packed file.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// status is 0 on success, otherwise the child's own exit code, 100 if the child did not exit
// normally, or 101 if xz could not be started. Linux gives ru_maxrss in KiB.
struct Result {
    double seconds;
    long peakKiB;
    int status;
};

// Game-content-like data: runs of words and numbers (scripts, tables), some
// repeated blocks, and a share of noise that does not compress.
void WriteTestData(const std::string& path, size_t size) {
    static const char* words[] = {"function ", "local ", "return ", "end\n", "self.", "player", "item_",    "= {",
                                  "},\n",      "if ",    "then ",   "nil",   "true",  "false",  "\"name\"", "0.5"};
    // The fixed seed makes the data the same on every run of a given size.
    std::mt19937_64 rng(42);
    std::ofstream out(path, std::ios::binary);
    std::string block;
    std::vector<std::string> recent;
    size_t written = 0;
    while (written < size) {
        block.clear();
        // Of ten kinds, 0 to 5 give words, 6 and 7 repeat an earlier block, and 8 and 9 give
        // noise. While recent is still empty, 6 and 7 fall through to noise as well. The shares
        // count blocks, not bytes.
        unsigned kind = rng() % 10;
        if (kind < 6) {
            for (int i = 0; i < 200; ++i) {
                block += words[rng() % std::size(words)];
                if (rng() % 4 == 0) block += std::to_string(rng() % 100000);
            }
        } else if (kind < 8 && !recent.empty()) {
            block = recent[rng() % recent.size()];
        } else {
            block.resize(1024);
            for (auto& c : block) c = char(rng());
        }
        // Keeps 64 blocks to repeat from; once full, a new block replaces a random one.
        if (recent.size() < 64) recent.push_back(block);
        else recent[rng() % 64] = block;
        // Cuts the last block short so that the file is exactly size bytes long.
        size_t n = std::min(block.size(), size - written);
        out.write(block.data(), std::streamsize(n));
        written += n;
    }
}

// Runs `child` in a forked process; wall time measured here, memory there.
Result RunChild(const std::function<int()>& child) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio flushing inherited from the parent; with a plain
    // exit, text still buffered by printf could appear twice.
    if (pid == 0) _exit(child());
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child, whereas getrusage for children would report the
    // largest of all those waited for so far.
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 100};
}

Result RunXz(const std::string& in, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opens the output as the child's standard output, so no shell is needed and the measured
    // process is xz itself.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"xz", "--format=lzma", "-dc", in.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xz", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {0, 0, 101};
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 100};
}

// The baseline loop: liblzma's own .lzma decoder, 64 KiB in and out.
int BareLoop(const std::string& in, const std::string& out) {
    FILE* fin = std::fopen(in.c_str(), "rb");
    int fdout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!fin || fdout < 0) return 2;
    lzma_stream strm = LZMA_STREAM_INIT;
    // UINT64_MAX sets no memory limit, so no dictionary size is refused.
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return 3;
    static uint8_t inbuf[64 << 10], outbuf[64 << 10];
    lzma_action action = LZMA_RUN;
    strm.next_out = outbuf;
    strm.avail_out = sizeof outbuf;
    for (;;) {
        // Input is refilled only once the decoder has used it all. A read of 0 bytes switches to
        // LZMA_FINISH for good; if the data was cut short, lzma_code then stops making progress
        // and its error leads to return 5.
        if (strm.avail_in == 0 && action == LZMA_RUN) {
            strm.next_in = inbuf;
            strm.avail_in = std::fread(inbuf, 1, sizeof inbuf, fin);
            if (strm.avail_in == 0) action = LZMA_FINISH;
        }
        lzma_ret ret = lzma_code(&strm, action);
        // Writes when the buffer is full or the stream has ended. With 100 bytes pending at the
        // end, avail_out is 65436 and n is 100.
        if (strm.avail_out == 0 || ret == LZMA_STREAM_END) {
            size_t n = sizeof outbuf - strm.avail_out;
            if (::write(fdout, outbuf, n) != ssize_t(n)) return 4;
            strm.next_out = outbuf;
            strm.avail_out = sizeof outbuf;
        }
        // LZMA_STREAM_END is not LZMA_OK, so it must be tested first, and only after the last
        // partial buffer has been written.
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) return 5;
    }
    lzma_end(&strm);
    std::fclose(fin);
    // The result of close counts too, because some write errors are only reported there.
    return ::close(fdout) == 0 ? 0 : 6;
}

// Reads the whole input first, as a script holding the bytes would have.
int ZipHelperData(const std::string& in, const std::string& out) {
    // This buffer is allocated inside the forked child, so it is part of this variant's peak
    // memory.
    std::vector<uint8_t> bytes(fs::file_size(in));
    std::ifstream(in, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return ZipHelper::DecompressionData(bytes, out) ? 0 : 1;
}

// Compares 1 MiB at a time. Different lengths show up as different gcount values; a 2.5 MiB pair
// reads 1, 1, 0.5 and then 0 MiB, and the 0 on both sides means equal.
bool SameFile(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), ba.size());
        fb.read(bb.data(), bb.size());
        if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
        if (fa.gcount() == 0) return true;
    }
}

// Takes a copy, so the caller's order is kept. v must not be empty; for an even count the upper
// middle is taken, so 7 values give v[3] and 4 give v[2].
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 64;
    int rounds = 7;
    int preset = 6;
    // Options come in pairs of name and value; an unknown pair, or a last name without a value, is
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mib")) mib = std::strtoul(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--preset")) preset = std::atoi(argv[i + 1]);
    }
    char tmpl[] = "/tmp/lzma_unpack_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    std::string raw = (dir / "data.bin").string(), packed = (dir / "data.lzma").string(),
                out = (dir / "out.bin").string();

    std::printf("making %zu MiB of test data and compressing it with xz --format=lzma -%d ...\n", mib, preset);
    WriteTestData(raw, mib << 20);
    std::string cmd = "xz --format=lzma -" + std::to_string(preset) + " -T1 -kc '" + raw + "' > '" + packed + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "xz failed\n");
        return 1;
    }
    // Byte 0 holds the coding properties and bytes 1 to 4 the dictionary size, lowest byte first.
    // 00 00 80 00 gives 0x00800000, which prints as 8 MiB.
    uint8_t header[5] = {};
    std::ifstream(packed, std::ios::binary).read(reinterpret_cast<char*>(header), 5);
    uint32_t dict =
        uint32_t(header[1]) | uint32_t(header[2]) << 8 | uint32_t(header[3]) << 16 | uint32_t(header[4]) << 24;
    std::printf("input %.1f MiB, output %.1f MiB, dictionary %u MiB\n", double(fs::file_size(packed)) / (1 << 20),
                double(fs::file_size(raw)) / (1 << 20), dict >> 20);

    struct Variant {
        const char* name;
        std::function<Result()> run;
        std::vector<double> times;
        long peakKiB = 0;
    };
    // The order matters: the summary below picks out the first three by index.
    std::vector<Variant> variants = {
        {"ZipHelper.DecompressionFile",
         [&] { return RunChild([&] { return ZipHelper::DecompressionFile(packed, out) ? 0 : 1; }); },
         {}},
        {"xz --format=lzma -dc", [&] { return RunXz(packed, out); }, {}},
        {"bare lzma_code loop, 64 KiB", [&] { return RunChild([&] { return BareLoop(packed, out); }); }, {}},
        {"ZipHelper.DecompressionData", [&] { return RunChild([&] { return ZipHelperData(packed, out); }); }, {}},
    };
    // The idle child: what a forked process costs before it does anything.
    long idleKiB = RunChild([] { return 0; }).peakKiB;

    for (int round = -1; round < rounds; ++round) {  // round -1 warms the caches
        for (size_t k = 0; k < variants.size(); ++k) {
            // Moves the starting variant on by one each round: round 1 runs 1, 2, 3, 0. The max
            // keeps round -1 from becoming a huge unsigned offset.
            Variant& v = variants[(k + size_t(std::max(round, 0))) % variants.size()];
            // Without this, a variant that wrote nothing could pass the comparison on its
            // predecessor's output.
            fs::remove(out);
            Result r = v.run();
            if (r.status != 0 || !SameFile(out, raw)) {
                std::fprintf(stderr, "%s failed (status %d) or wrote a different output\n", v.name, r.status);
                return 1;
            }
            if (round >= 0) {
                v.times.push_back(r.seconds);
                v.peakKiB = std::max(v.peakKiB, r.peakKiB);
            }
        }
    }

    double mibOut = double(fs::file_size(raw)) / (1 << 20);
    double zip = Median(variants[0].times), xz = Median(variants[1].times), bare = Median(variants[2].times);
    std::printf("\n%-30s %10s %10s %12s\n", "", "median s", "MiB/s", "peak RSS MiB");
    for (auto& v : variants)
        std::printf("%-30s %10.3f %10.1f %12.1f\n", v.name, Median(v.times), mibOut / Median(v.times),
                    double(v.peakKiB) / 1024);
    // Speed is the baseline's time over ZipHelper's: 0.40 s for xz against 0.50 s gives 0.80, and
    // above 1 ZipHelper is faster.
    std::printf("\nZipHelper.DecompressionFile speed: %.2f of xz's, %.2f of the bare loop's\n", xz / zip, bare / zip);
    // The middle figure is what remains of the peak after the dictionary, so it still includes the
    // idle child's share: a 12 MiB peak with an 8 MiB dictionary leaves 4.0.
    std::printf(
        "peak memory of DecompressionFile: %.1f MiB = dictionary %u MiB + %.1f MiB (an idle forked child: %.1f MiB)\n",
        double(variants[0].peakKiB) / 1024, dict >> 20, double(variants[0].peakKiB) / 1024 - double(dict >> 20),
        double(idleKiB) / 1024);
    fs::remove_all(dir);
    return 0;
}
