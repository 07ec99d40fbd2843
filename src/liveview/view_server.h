// The live view's HTTP and WebSocket server (Boost.Beast), on a thread of
// its own. It serves the page's files, the recorded input file and, at
// "/ws", the viewers' WebSockets: at most `maxViewers` at once (one more is
// told why and closed), each message of at most kMaxMessage bytes, each
// viewer's outgoing data bounded (a slow viewer gets the newest picture,
// not a queue of old ones). Every refusal, malformed frame and departure is
// one log line; nothing a viewer sends can stop the server or the game.
//
// The page is the only client: a WebSocket whose Origin is not the page's
// own is refused (another site open in the browser cannot drive the game),
// and on a loopback address requests must name a loopback host (a rebound
// DNS name cannot reach it either).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace liveview {

class ViewServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ViewServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    int maxViewers = 4;
    std::size_t maxMessage = 64 * 1024;
    // Bytes of text (log lines, trees) a viewer may have waiting; beyond, the
    // oldest waiting texts are dropped.
    std::size_t maxQueuedText = 4 * 1024 * 1024;
    // A viewer that answers no ping for this long is gone.
    std::chrono::seconds idleTimeout{20};
};

// What the server asks of its owner; all called on the server's thread.
struct ViewServerHandlers {
    // A viewer joined: the text message that greets it.
    std::function<std::string(int viewer)> welcome;
    // A text message from a viewer; returns why it was refused, or nothing.
    std::function<std::string(int viewer, std::string_view text)> message;
    // A viewer joined or left; `count` watch now.
    std::function<void(int viewer, bool joined, int count)> viewers;
    // The body of GET /input.txt.
    std::function<std::string()> inputFile;
};

// A static file of the page.
struct PageFile {
    std::string path;  // "/", "/view.js", ...
    std::string contentType;
    std::string_view body;
};

class ViewServer {
public:
    // Listens at once (throws ViewServerError when the address cannot be
    // used); takes connections from Start() on.
    ViewServer(ViewServerOptions options, std::vector<PageFile> files, ViewServerHandlers handlers);
    // Tells every viewer the run ended and stops.
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Starts the server's thread; the handlers may be called from then on.
    void Start();
    unsigned short port() const;
    // Any thread: a text message for every viewer.
    void Broadcast(std::shared_ptr<const std::string> text);
    // Any thread: a picture (a binary message) for every viewer that is due
    // one at the rate it asked for, or for all with `always` (a picture that
    // shows a change, such as a pause); replaces one still waiting.
    void SendPicture(std::shared_ptr<const std::string> picture, bool always = false);
    // Server thread (from a message handler): the pictures a second the
    // viewer wants.
    void SetRate(int viewer, int picturesPerSecond);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace liveview
