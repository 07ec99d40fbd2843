// What the live view costs a game: a 1080x1920 screen of 200 graphics (150
// images, 50 labels; a quarter of them move every frame) run in real time
// at 60 frames a second for ten seconds, without a view and with one page
// watching at 10 pictures a second. Reported per run: the frames that came
// later than one and a half frame intervals after the one before (missed
// frames, the goal is under 1 %), the pictures the page received, and the
// time per picture spent copying the scene on the game's thread and drawing
// and encoding it on the view's. Also the drawing alone, per picture.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/text.h"
#include "harness/scratch_engine.h"
#include "harness/screen_200.h"
#include "liveview/live_view.h"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace engine::ui;

constexpr double kSeconds = 10.0;

// Moves its rectangle a little every frame, so every picture differs.
struct Drift : engine::Behaviour {
    void Update() override {
        auto t = RectTransform::Of(gameObject());
        t->anchoredPosition.x = static_cast<float>(std::fmod(t->anchoredPosition.x + 3, 900));
    }
};

// Records each frame's real time.
struct FrameClock : engine::Behaviour {
    std::vector<double>* times = nullptr;
    void Update() override { times->push_back(engine::Engine::Require().realtimeSinceStartup()); }
};

struct Game {
    harness::ScratchEngine engine{
        "virelune-bench-liveview",
        {.clockMode = engine::ClockMode::RealTime, .targetFrameRate = 60, .screenWidth = 1080, .screenHeight = 1920}};
    std::vector<double> times;

    Game() {
        const auto objects = harness::BuildScreen200();
        for (std::size_t i = 1; i < objects.size(); i += 4) objects[i]->AddComponent<Drift>();
        engine::GameObject::Create("Clock")->AddComponent<FrameClock>()->times = &times;
    }

    // Frames later than 1.5 intervals after the one before, per cent.
    double MissedPercent() const {
        int missed = 0;
        for (std::size_t i = 1; i < times.size(); ++i) missed += times[i] - times[i - 1] > 1.5 / 60;
        return times.size() > 1 ? 100.0 * missed / static_cast<double>(times.size() - 1) : 0;
    }
};

// A page: reads every picture the view sends.
class Page {
public:
    explicit Page(unsigned short port) : ws_(ioc_) {
        namespace net = boost::asio;
        net::ip::tcp::resolver resolver(ioc_);
        net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
        fd_ = ws_.next_layer().native_handle();
        reader_ = std::thread([this] {
            for (;;) {
                boost::beast::flat_buffer buffer;
                boost::beast::error_code ec;
                ws_.read(buffer, ec);
                if (ec) return;
                if (!ws_.got_text()) ++pictures;
            }
        });
    }
    ~Page() {
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
    }
    std::atomic<int> pictures{0};

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    int fd_ = -1;
    std::thread reader_;
};

void BM_SixtyFramesASecond(benchmark::State& state) {
    const bool viewed = state.range(0) != 0;
    for (auto _ : state) {
        Game game;
        std::unique_ptr<liveview::LiveView> view;
        std::unique_ptr<Page> page;
        engine::RunLimits limits;
        if (viewed) {
            view = std::make_unique<liveview::LiveView>(*game.engine.operator->(),
                                                        liveview::LiveViewOptions{.address = {"127.0.0.1", 0}});
            page = std::make_unique<Page>(view->port());
            limits.hold = [&] { return view->BetweenFrames(); };
        }
        const double start = game.engine->realtimeSinceStartup();
        limits.seconds = 1e9;
        limits.frames = static_cast<std::int64_t>(kSeconds * 60);
        game.engine->Run(limits);
        const double elapsed = game.engine->realtimeSinceStartup() - start;
        state.counters["missed_%"] = game.MissedPercent();
        state.counters["fps"] = static_cast<double>(game.times.size()) / elapsed;
        if (view) {
            const auto s = view->stats();
            state.counters["pictures_per_s"] = page->pictures.load() / elapsed;
            state.counters["capture_ms"] = s.captures ? 1000 * s.captureSeconds / s.captures : 0;
            state.counters["draw_ms"] = s.pictures ? 1000 * s.drawSeconds / s.pictures : 0;
            state.counters["draw_max_ms"] = 1000 * s.maxDrawSeconds;
        }
    }
}
BENCHMARK(BM_SixtyFramesASecond)->ArgName("view")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// One picture of the same screen: copied, drawn and encoded, by PNG level.
void BM_Picture(benchmark::State& state) {
    Game game;
    game.engine->Step(1.0 / 60);
    std::string png, error;
    for (auto _ : state) {
        const SnapshotScene scene = CaptureSnapshot();
        if (!EncodeSnapshotPng(scene, &png, static_cast<int>(state.range(0)), &error))
            state.SkipWithError(error.c_str());
    }
    state.counters["png_kb"] = static_cast<double>(png.size()) / 1024;
}
BENCHMARK(BM_Picture)->ArgName("level")->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
