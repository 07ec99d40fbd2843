// The cost of a frame while a large body arrives over loopback HTTP and is
// kept in memory (the way DownloadFileAsync keeps it), side by side with a
// frame while nothing arrives, in the same run. Transfers run on their own
// thread: a frame must cost the same with or without one.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include <httplib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// A loopback server producing the body as it sends it, from one pattern.
class Server {
public:
    explicit Server(std::uint64_t size) : pattern_(2u << 20, 'x') {
        server_.Get("/big", [this, size](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::size_t start = offset % pattern_.size();
                                         return sink.write(pattern_.data() + start,
                                                           std::min(length, pattern_.size() - start));
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

private:
    std::vector<char> pattern_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

void Frames(benchmark::State& state, bool downloading) {
    engine::LogCapture quiet;
    Server server(std::uint64_t{200} << 20);
    engine::EngineOptions options;
    options.dataDir = std::filesystem::temp_directory_path().string();
    engine::Engine engine(options);
    std::shared_ptr<engine::WebRequest> request;
    auto start = [&] {
        request = engine::WebRequest::Get(server.url());
        request->Send();
    };
    if (downloading) start();
    std::uint64_t received = 0;
    for (auto _ : state) {
        engine.Step();
        // Between frames the body goes on arriving, as it would while the
        // loop paces itself.
        state.PauseTiming();
        if (downloading && request->isDone()) {
            received += request->text().size();
            start();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        state.ResumeTiming();
    }
    if (request) received += request->downloadedBytes();
    state.counters["MiB received"] = static_cast<double>(received) / (1 << 20);
    if (request) request->Abort();
}

void FrameIdle(benchmark::State& state) { Frames(state, false); }
void FrameWhileA200MiBBodyArrives(benchmark::State& state) { Frames(state, true); }

BENCHMARK(FrameIdle)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(FrameWhileA200MiBBodyArrives)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
