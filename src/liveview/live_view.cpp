/*
 * Joins a running game to the pages that watch it. Three threads share one Impl: the server's
 * thread runs the handlers (Welcome, Received, ViewersChanged, InputFile), the main thread calls
 * BetweenFrames, and a drawing thread runs Draw. Input goes from Received through the inbox to
 * Apply, which injects and records it; a picture goes from BetweenFrames as a Job to Draw, which
 * encodes it and hands it to the server. The main thread does not wait for a picture to be drawn.
 * The drawing thread must be joined before the server is destroyed.
 */
#include "liveview/live_view.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/event_system.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/ui_world.h"
#include "liveview/page_files.h"
#include "liveview/scene_tree.h"
#include "liveview/view_server.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace liveview {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecentLogLines = 200;
constexpr std::size_t kMaxPendingLog = 5000;
constexpr std::size_t kMaxInbox = 10000;

std::string Dump(const nlohmann::json& j) {
    // Log lines and names come from scripts: bytes that are not UTF-8 become
    // U+FFFD rather than failing the message.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* LevelName(engine::LogLevel level) { return engine::LogLevelName(level); }

// One picture as the page receives it: a 4-byte big-endian length, that
// many bytes of JSON about the frame, then the PNG.
std::string PictureMessage(const std::string& header, const std::string& png) {
    std::string message;
    message.reserve(4 + header.size() + png.size());
    // The highest byte goes first and each cast keeps the low eight bits: a header of 300 bytes
    // (0x12C) gives 0, 0, 1, 44. The page needs this length to find where the PNG starts.
    const auto n = static_cast<std::uint32_t>(header.size());
    message.push_back(static_cast<char>(n >> 24));
    message.push_back(static_cast<char>(n >> 16));
    message.push_back(static_cast<char>(n >> 8));
    message.push_back(static_cast<char>(n));
    message += header;
    message += png;
    return message;
}

}  // namespace

struct LiveView::Impl {
    engine::Engine& engine;
    LiveViewOptions options;

    // What the page sent, for the main thread.
    std::mutex inboxMutex;
    std::vector<ViewerMessage> inbox;
    bool inboxOverflowSaid = false;
    std::atomic<bool> paused{false};
    // Frames still to let through while paused: Step adds one, BetweenFrames takes one, Resume
    // clears them.
    std::atomic<int> steps{0};
    // Stays set while the drawing thread is busy, so a forced picture is put off, not lost.
    std::atomic<bool> force{false};  // a picture and a tree at the next chance
    std::atomic<int> viewers{0};
    // The fastest rate among the viewers. Scenes are captured at this pace, and the server thins
    // them out for slower viewers.
    std::atomic<int> maxRate{kDefaultRate};
    std::atomic<int> screenWidth{0}, screenHeight{0};
    std::map<int, int> rates;  // server thread only

    // The log as the page shows it.
    std::mutex logMutex;
    std::deque<std::pair<engine::LogLevel, std::string>> recentLog;
    std::deque<std::pair<engine::LogLevel, std::string>> pendingLog;
    engine::LogSinkId sink = 0;

    // The page's input as an input file.
    mutable std::mutex recordMutex;
    std::string record;
    std::size_t recorded = 0;
    bool recordFullSaid = false;

    // Main thread only.
    std::int64_t capturedFrame = -1;
    Clock::time_point nextPicture{}, nextTree{};
    std::deque<double> frameTimes;  // real seconds of the last second's frames
    std::int64_t countedFrame = -1;

    // The drawing thread.
    struct Job {
        engine::ui::SnapshotScene scene;
        std::optional<SceneTree> tree;
        std::string header;
        bool always = false;  // a change every viewer must see
    };
    std::mutex drawMutex;
    std::condition_variable drawWake;
    // At most one job waits, and BetweenFrames fills the slot only when nothing is being drawn, so
    // slow encoding skips pictures instead of growing a queue.
    std::optional<Job> job;
    bool drawing = false, stopDrawing = false;
    std::thread drawer;
    mutable std::mutex statsMutex;
    Stats stats;

    std::unique_ptr<ViewServer> server;

    Impl(engine::Engine& e, LiveViewOptions o) : engine(e), options(std::move(o)) {}

    std::string Welcome(int viewer);
    std::string Received(int viewer, std::string_view text);
    void ViewersChanged(int viewer, bool joined, int count);
    std::string InputFile() const;
    void Apply(const ViewerMessage& message);
    void Record(const std::string& line);
    void FlushLog();
    void CountFrame();
    // frameTimes spans one second, so its length is the rate: 58 entries mean 58 frames per
    // second.
    double FramesPerSecond() const { return static_cast<double>(frameTimes.size()); }
    void Draw();
};

// Runs on the server thread after ViewersChanged has entered this viewer with the same default
// rate. The log lock is released before the text is built, so threads that log wait less.
std::string LiveView::Impl::Welcome(int viewer) {
    nlohmann::json log = nlohmann::json::array();
    {
        std::lock_guard lock(logMutex);
        for (const auto& [level, text] : recentLog) log.push_back({LevelName(level), text});
    }
    return Dump({{"t", "hello"},
                 {"viewer", viewer},
                 {"width", screenWidth.load()},
                 {"height", screenHeight.load()},
                 {"rate", kDefaultRate},
                 {"maxViewers", options.maxViewers},
                 {"log", log}});
}

// Runs on the server thread. An empty result means the message was accepted; other text is the
// reason for refusing it, which the server may log. Rates and controls take effect here at once,
// while input waits in the inbox for the main thread to apply between frames.
std::string LiveView::Impl::Received(int viewer, std::string_view text) {
    ParsedMessage parsed = ParseViewerMessage(text, screenWidth.load(), screenHeight.load());
    if (!parsed.message) return parsed.error;
    if (const auto* rate = std::get_if<RateMessage>(&*parsed.message)) {
        rates[viewer] = rate->picturesPerSecond;
        // ViewServer::SetRate does not post its work, so it must be called on the server thread,
        // as here.
        server->SetRate(viewer, rate->picturesPerSecond);
        int fastest = kMinRate;
        for (const auto& [id, r] : rates) fastest = std::max(fastest, r);
        maxRate = fastest;
        return {};
    }
    if (const auto* control = std::get_if<ControlMessage>(&*parsed.message)) {
        switch (control->kind) {
            case ControlMessage::Kind::Pause:
                paused = true;
                break;
            case ControlMessage::Kind::Resume:
                // Cleared first: a running game does not use steps up, so leftover ones would let
                // frames through after a later pause.
                steps = 0;
                paused = false;
                break;
            case ControlMessage::Kind::Step:
                // Stepping a running game pauses it after the next frame.
                ++steps;
                paused = true;
                break;
        }
        // The paused state travels in the picture's header, so the page needs a new picture even
        // of an unchanged frame.
        force = true;
        engine.Wake();
        return {};
    }
    {
        std::lock_guard lock(inboxMutex);
        if (inbox.size() >= kMaxInbox) return "more input than the game takes between two frames";
        inbox.push_back(std::move(*parsed.message));
    }
    engine.Wake();
    return {};
}

void LiveView::Impl::ViewersChanged(int viewer, bool joined, int count) {
    if (joined) {
        rates[viewer] = kDefaultRate;
    } else {
        rates.erase(viewer);
    }
    // Starting from kMinRate gives maxRate a value even when the last viewer has left.
    int fastest = kMinRate;
    for (const auto& [id, r] : rates) fastest = std::max(fastest, r);
    maxRate = fastest;
    viewers = count;
    if (joined) {
        force = true;
        engine.Wake();
    }
}

std::string LiveView::Impl::InputFile() const {
    std::lock_guard lock(recordMutex);
    return record;
}

// The lock is for InputFile, which the server thread calls when a page fetches the file. Past
// maxRecorded events the text no longer changes, and the warning is logged once, after the lock is
// released.
void LiveView::Impl::Record(const std::string& line) {
    bool full = false;
    {
        std::lock_guard lock(recordMutex);
        if (recorded >= options.maxRecorded) {
            full = !recordFullSaid;
            recordFullSaid = true;
        } else {
            ++recorded;
            record += line;
            record += '\n';
        }
    }
    if (full)
        engine::LogWarning(fmt::format("view: the input file holds its first {} events; later ones are not recorded",
                                       options.maxRecorded));
}

void LiveView::Impl::Apply(const ViewerMessage& message) {
    auto& events = engine.ui().eventSystem();
    const int height = engine.ui().screenHeight;
    // Taken in the frame about to run, as that frame's line of an input file.
    const std::int64_t frame = engine.frameCount() + 1;
    // The page counts y down from the top, the game up from the bottom: at height 720, y 100
    // becomes 620. The input file keeps the page's own numbers.
    auto screen = [&](int x, int y) {
        return engine::ui::Vector2{static_cast<float>(x), static_cast<float>(height - y)};
    };
    if (const auto* p = std::get_if<PointerMessage>(&message)) {
        using Kind = engine::ui::PointerInput::Kind;
        const Kind kind = p->kind == PointerMessage::Kind::Down ? Kind::Down
                          : p->kind == PointerMessage::Kind::Up ? Kind::Up
                                                                : Kind::Move;
        events.InjectPointer({kind, p->finger, screen(p->x, p->y)});
        const char* name = kind == Kind::Down ? "down" : kind == Kind::Up ? "up" : "move";
        Record(fmt::format("{} {} {} {} {}", frame, name, p->finger, p->x, p->y));
    } else if (const auto* s = std::get_if<ScrollMessage>(&message)) {
        events.InjectPointer({engine::ui::PointerInput::Kind::Scroll,
                              0,
                              screen(s->x, s->y),
                              {static_cast<float>(s->dx), static_cast<float>(s->dy)}});
        Record(fmt::format("{} scroll {} {} {} {}", frame, s->x, s->y, s->dx, s->dy));
    } else if (const auto* k = std::get_if<KeyMessage>(&message)) {
        engine.PressKey(k->key);
        using engine::KeyCode;
        using engine::ui::MoveDirection;
        // An arrow key is given twice, as a key press to the engine and as a move to the UI's
        // event system. One key line in the input file stands for both.
        if (k->key == KeyCode::LeftArrow) events.InjectMove(MoveDirection::Left);
        if (k->key == KeyCode::RightArrow) events.InjectMove(MoveDirection::Right);
        if (k->key == KeyCode::UpArrow) events.InjectMove(MoveDirection::Up);
        if (k->key == KeyCode::DownArrow) events.InjectMove(MoveDirection::Down);
        Record(fmt::format("{} key {}", frame, k->name));
    }
}

// One swap takes the waiting lines, so a line logged meanwhile goes into the next batch. With no
// one watching they are thrown away; recentLog still has the newest for whoever joins next.
void LiveView::Impl::FlushLog() {
    std::deque<std::pair<engine::LogLevel, std::string>> lines;
    {
        std::lock_guard lock(logMutex);
        lines.swap(pendingLog);
    }
    if (lines.empty() || viewers.load() == 0) return;
    nlohmann::json batch = nlohmann::json::array();
    for (auto& [level, text] : lines) batch.push_back({LevelName(level), std::move(text)});
    server->Broadcast(std::make_shared<const std::string>(Dump({{"t", "log"}, {"lines", batch}})));
}

// BetweenFrames may run many times on one frame while the game is held, so a frame is counted
// once, by its number. At 10.0 s, entries from 9.0 s or earlier are dropped.
void LiveView::Impl::CountFrame() {
    const std::int64_t frame = engine.frameCount();
    if (frame == countedFrame) return;
    countedFrame = frame;
    const double now = engine.realtimeSinceStartup();
    frameTimes.push_back(now);
    while (!frameTimes.empty() && frameTimes.front() <= now - 1.0) frameTimes.pop_front();
}

// The drawing thread's loop. A stop wins over a waiting job, which is then discarded, but a
// picture already being drawn is finished first. The tree is sent before the encoding starts, so
// it arrives even if the encoding fails.
void LiveView::Impl::Draw() {
    for (;;) {
        Job next;
        {
            std::unique_lock lock(drawMutex);
            drawWake.wait(lock, [&] { return stopDrawing || job.has_value(); });
            if (stopDrawing) return;
            next = std::move(*job);
            job.reset();
            // Set under the lock that empties the slot; otherwise BetweenFrames could find neither
            // and hand over a second picture.
            drawing = true;
        }
        const auto start = Clock::now();
        if (next.tree) server->Broadcast(std::make_shared<const std::string>(SceneTreeJson(*next.tree)));
        std::string png, error;
        const bool ok = engine::ui::EncodeSnapshotPng(next.scene, &png, options.pngCompression, &error);
        if (ok) server->SendPicture(std::make_shared<const std::string>(PictureMessage(next.header, png)), next.always);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        {
            std::lock_guard lock(statsMutex);
            ++stats.pictures;
            stats.drawSeconds += seconds;
            stats.maxDrawSeconds = std::max(stats.maxDrawSeconds, seconds);
        }
        {
            std::lock_guard lock(drawMutex);
            drawing = false;
        }
        // The log line after the state is settled: the sink takes the log's
        // lock, and nothing here holds one of ours.
        if (!ok) engine::LogError("view: cannot encode the picture: " + error);
    }
}

// The port is opened first, so a failure throws before there is a log sink or a thread to undo.
// The handlers can run from the server's Start() on, which therefore comes after the record's
// header, the sink and the drawing thread.
LiveView::LiveView(engine::Engine& engine, LiveViewOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {
    Impl& v = *impl_;
    v.screenWidth = engine.ui().screenWidth;
    v.screenHeight = engine.ui().screenHeight;
    ViewServerOptions serverOptions;
    serverOptions.host = v.options.address.host;
    serverOptions.port = v.options.address.port;
    serverOptions.maxViewers = v.options.maxViewers;
    ViewServerHandlers handlers;
    handlers.welcome = [&v](int viewer) { return v.Welcome(viewer); };
    handlers.message = [&v](int viewer, std::string_view text) { return v.Received(viewer, text); };
    handlers.viewers = [&v](int viewer, bool joined, int count) { v.ViewersChanged(viewer, joined, count); };
    handlers.inputFile = [&v] { return v.InputFile(); };
    try {
        v.server = std::make_unique<ViewServer>(std::move(serverOptions), PageFiles(), std::move(handlers));
    } catch (const ViewServerError& e) {
        throw LiveViewError(e.what());
    }
    {
        std::lock_guard lock(v.recordMutex);
        v.record = fmt::format(
            "# The input given in the live view, frame by frame; replay it with\n"
            "#   virelune run --input FILE (the same options, --delta for the same game time per frame)\n"
            "# Screen {}x{}.\n",
            v.screenWidth.load(), v.screenHeight.load());
    }
    // Runs on whichever thread logs, the server's and the drawing thread among them, hence the
    // lock. Code that holds logMutex must not log, or it would lock it twice.
    v.sink = engine::AddLogSink([&v](engine::LogLevel level, std::string_view text) {
        std::lock_guard lock(v.logMutex);
        v.recentLog.emplace_back(level, std::string(text));
        if (v.recentLog.size() > kRecentLogLines) v.recentLog.pop_front();
        if (v.viewers.load() == 0) return;
        // Lines wait for the next frame; a game held inside a frame (at a
        // breakpoint) keeps only the newest of them.
        if (v.pendingLog.size() >= kMaxPendingLog) v.pendingLog.pop_front();
        v.pendingLog.emplace_back(level, std::string(text));
    });
    v.drawer = std::thread([&v] { v.Draw(); });
    v.server->Start();
    engine::LogInfo(
        fmt::format("view: open {} in a browser (at most {} viewers at once)", url(), v.options.maxViewers));
    // The host is matched as written, without a lookup: a name other than localhost gets the
    // warning even if it leads back to this machine.
    if (!v.options.address.host.starts_with("127.") && v.options.address.host != "localhost" &&
        v.options.address.host != "::1")
        engine::LogWarning(
            fmt::format("view: serving on {}: anyone who can reach that address can watch and play this game",
                        v.options.address.host));
}

// The sink goes first because it writes into Impl. The drawing thread is joined while the server
// still exists, since Draw may be handing it a last picture.
LiveView::~LiveView() {
    Impl& v = *impl_;
    engine::RemoveLogSink(v.sink);
    {
        std::lock_guard lock(v.drawMutex);
        v.stopDrawing = true;
    }
    v.drawWake.notify_all();
    v.drawer.join();
    v.server.reset();
}

unsigned short LiveView::port() const { return impl_->server->port(); }

// An IPv6 host needs brackets in a URL, to keep its own colons apart from the one before the port.
std::string LiveView::url() const {
    const std::string& host = impl_->options.address.host;
    const bool v6 = host.find(':') != std::string::npos;
    return fmt::format("http://{}{}{}:{}/", v6 ? "[" : "", host, v6 ? "]" : "", port());
}

// Input comes first, so the next frame sees it. While the game is held this can run again and
// again on one frame, so a picture depends on the frame number, the clock or a flag.
bool LiveView::BetweenFrames() {
    Impl& v = *impl_;
    v.CountFrame();
    std::vector<ViewerMessage> input;
    {
        std::lock_guard lock(v.inboxMutex);
        input.swap(v.inbox);
    }
    for (const auto& message : input) v.Apply(message);
    v.FlushLog();

    if (v.viewers.load() > 0) {
        const auto now = Clock::now();
        const std::int64_t frame = v.engine.frameCount();
        const bool forced = v.force.load();
        // An ordinary picture needs a new frame and its time to have come. A forced one needs
        // neither, so a held game still answers a new viewer.
        if (forced || (frame != v.capturedFrame && now >= v.nextPicture)) {
            bool busy;
            {
                std::lock_guard lock(v.drawMutex);
                // If the answer is no, it stays so after the unlock, because only this thread
                // fills the slot.
                busy = v.drawing || v.job.has_value();
            }
            if (busy) {
                std::lock_guard lock(v.statsMutex);
                ++v.stats.skipped;
            } else {
                // Cleared before the capture, so a request that arrives during it brings another
                // picture instead of being lost.
                v.force = false;
                const auto start = Clock::now();
                Impl::Job job;
                job.always = forced;
                job.scene = engine::ui::CaptureSnapshot();
                v.screenWidth = job.scene.width();
                v.screenHeight = job.scene.height();
                // A picture taken while paused may be the last for a long time, so it brings a
                // tree even before the interval is over.
                if (forced || now >= v.nextTree || v.paused.load()) {
                    job.tree = CaptureSceneTree(v.engine, job.scene.height(), v.options.maxTreeNodes);
                    v.nextTree = now + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(v.options.treeInterval));
                }
                job.header = Dump({{"frame", frame},
                                   {"time", v.engine.time()},
                                   {"fps", v.FramesPerSecond()},
                                   {"paused", v.paused.load()},
                                   {"width", job.scene.width()},
                                   {"height", job.scene.height()}});
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                {
                    std::lock_guard lock(v.statsMutex);
                    ++v.stats.captures;
                    v.stats.captureSeconds += seconds;
                }
                v.capturedFrame = frame;
                // On a steady beat, so frames that fall between two
                // pictures do not slow the rate the page asked for.
                const auto interval =
                    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / v.maxRate.load()));
                // At 10 pictures per second, one due at 1000 ms but taken at 1030 sets the next to
                // 1100, not 1130. After a long gap, say taken at 1500, now wins and the missed
                // beats are not made up.
                v.nextPicture = std::max(v.nextPicture + interval, now);
                {
                    std::lock_guard lock(v.drawMutex);
                    v.job = std::move(job);
                }
                v.drawWake.notify_one();
            }
        }
    }

    if (!v.paused.load()) return false;
    // A step lets one frame through.
    int pending = v.steps.load();
    // The server thread may add or clear steps meanwhile. A failed exchange reloads pending, so a
    // count that Resume has just set to 0 ends the loop and cannot drop below zero.
    while (pending > 0)
        if (v.steps.compare_exchange_weak(pending, pending - 1)) return false;
    return true;
}

LiveView::Stats LiveView::stats() const {
    std::lock_guard lock(impl_->statsMutex);
    return impl_->stats;
}

}  // namespace liveview
