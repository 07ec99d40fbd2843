// The live view of a headless run (`virelune run --view [HOST:]PORT`): a
// page in a browser shows the game's current picture, pushed over a
// WebSocket at the rate the page asks for; the page's pointer, wheel and key
// input reach the game as an input file's would; it lists the log and the
// scene tree, shows frame, game time and frames per second, pauses, steps
// and resumes the game, and hands out the input it gave as an input file
// that `--input` replays.
//
// The game's cost: with no page open, nothing is drawn. With one, the main
// thread only copies the scene between frames (CaptureSnapshot); drawing and
// encoding the picture happen on a thread of the view's own, and a picture
// that would have to wait for the previous one is not taken, so the game
// keeps its pace.
#pragma once

#include "liveview/viewer_message.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace engine {
class Engine;
}

namespace liveview {

class LiveViewError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LiveViewOptions {
    ViewAddress address;
    int maxViewers = 4;
    int pngCompression = 1;  // zlib's level: quick, the picture is mostly flat colour
    std::size_t maxTreeNodes = 5000;
    double treeInterval = 0.5;         // seconds between scene trees while the game runs
    std::size_t maxRecorded = 100000;  // input events kept for the input file
};

class LiveView {
public:
    // Serves at once and logs the address to open; throws LiveViewError when
    // it cannot listen there. The engine must outlive the view.
    explicit LiveView(engine::Engine& engine, LiveViewOptions options = {});
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    unsigned short port() const;
    // "http://127.0.0.1:PORT/".
    std::string url() const;

    // Main thread, between frames (give it to the engine as RunLimits::hold):
    // hands the viewers' input to the game for the next frame, takes a
    // picture when one is due, and answers whether the game is held (paused,
    // with no step asked for).
    bool BetweenFrames();

    struct Stats {
        std::int64_t captures = 0;  // scenes copied on the main thread
        double captureSeconds = 0;  // their total time
        std::int64_t pictures = 0;  // pictures drawn and encoded
        double drawSeconds = 0;     // their total time (on the view's thread)
        double maxDrawSeconds = 0;
        std::int64_t skipped = 0;  // pictures due while the previous one was still drawing
    };
    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace liveview
