// Streaming a 256 MiB body over loopback HTTP into a file through a web
// request's body sink, side by side with `curl -o` of the same URL in the
// same run. Prints throughput of both, their ratio, and how much the peak
// resident memory of this process grew during the engine's download.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "harness/body_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kSize = 256ull << 20;

// Reads the kernel's high-water mark for this process's resident memory, in KiB, or -1 if the line
// is not found. The mark does not drop when memory is freed, so a difference of two readings shows
// only growth past every earlier peak.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double EngineDownload(const std::string& url, const std::string& path, long* grewKiB) {
    engine::LogCapture quiet;
    engine::EngineOptions options;
    options.clockMode = engine::ClockMode::Unthrottled;
    engine::Engine e(options);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto request = engine::WebRequest::Get(url);
    request->SetBodySink([fd](std::span<const std::uint8_t> chunk) {
        // True only when the whole chunk reached the file; a short write and a -1 both give false.
        return ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    });
    // Read once the engine and request exist, so their set-up is left out of the growth.
    long before = PeakResidentKiB();
    auto start = std::chrono::steady_clock::now();
    request->Send();
    float lastProgress = 0;
    while (!request->isDone()) {
        e.Step();
        lastProgress = request->progress();  // progress read every frame, as a relay would
    }
    // Taken before fsync, so the time covers handing the bytes to the kernel and not flushing them
    // to disk.
    double took = Seconds(start);
    ::fsync(fd);
    ::close(fd);
    *grewKiB = PeakResidentKiB() - before;
    if (!request->error().empty() || request->downloadedBytes() != kSize)
        std::fprintf(stderr, "engine download failed: %s\n", request->error().c_str());
    (void)lastProgress;
    return took;
}

double CurlDownload(const std::string& url, const std::string& path) {
    // The time includes starting a shell and curl. The single quotes keep the shell from splitting
    // the path or URL.
    std::string command = "curl -s -o '" + path + "' '" + url + "'";
    auto start = std::chrono::steady_clock::now();
    int rc = std::system(command.c_str());
    double took = Seconds(start);
    if (rc != 0) std::fprintf(stderr, "curl failed\n");
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::string tmp = (std::filesystem::temp_directory_path() / "virelune-stream-bench-XXXXXX").string();
    // mkdtemp overwrites the X's inside tmp itself, so the path helper, which holds tmp by
    // reference, builds names in the new folder.
    if (!mkdtemp(tmp.data())) return 1;
    auto path = [&](const char* name) { return tmp + "/" + name; };
    // Keeps bits 13 to 20 of the product as the byte: offset 1 gives 2654435761 >> 13 = 324027,
    // whose low byte is 187.
    harness::BodyServer server(kSize, [](std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); });
    std::string url = server.url();
    double mib = static_cast<double>(kSize) / (1 << 20);
    std::printf("body: %.0f MiB over loopback, %d rounds (best of each)\n", mib, rounds);
    // Times start far above any real round, so the first one replaces them; the smallest time and
    // the largest memory growth are kept.
    double bestEngine = 1e9, bestCurl = 1e9;
    long grew = 0;
    for (int i = 0; i < rounds; ++i) {
        // Curl runs as a separate process, so its memory does not enter the peak read for the
        // engine. The server's does, as it runs in this process.
        bestCurl = std::min(bestCurl, CurlDownload(url, path("curl.bin")));
        long g = 0;
        bestEngine = std::min(bestEngine, EngineDownload(url, path("engine.bin"), &g));
        grew = std::max(grew, g);
    }
    std::printf("curl -o:               %8.1f MiB/s\n", mib / bestCurl);
    std::printf("engine streaming sink: %8.1f MiB/s\n", mib / bestEngine);
    // Times are inverse to speed, so curl's goes on top: 0.20 s for curl and 0.25 s for the engine
    // print 0.80, the engine at 80% of curl's throughput.
    std::printf("ratio engine/curl:     %8.2f\n", bestCurl / bestEngine);
    std::printf("peak RSS growth during the engine download: %ld KiB\n", grew);
    std::filesystem::remove_all(tmp);
    return 0;
}
