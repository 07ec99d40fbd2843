// The live view against real clients on loopback: what a viewer receives,
// input that reaches the game and replays from the recorded file, pause and
// step, and input from outside that is refused without touching the game.
#include "liveview/live_view.h"

#include "engine/ui/event_system.h"
#include "engine/ui/input_file.h"
#include "engine/ui/ui_world.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

// A click counter on a button.
struct Clicks : engine::Behaviour, engine::ui::IPointerClickHandler {
    // The replay test compares both fields with a second counter's: the number of clicks, and the
    // engine's frame count at the latest of them.
    int count = 0;
    std::int64_t frame = 0;
    void OnPointerClick(engine::ui::PointerEventData&) override {
        ++count;
        frame = engine::Engine::Require().frameCount();
    }
};

// One page's side of the connection: messages arrive on a thread of its
// own, so the test's thread can run the game meanwhile.
class Viewer {
public:
    // Connects and shakes hands on the caller's thread, and starts the reader last, when the
    // stream has no other user and `fd_` is set. A refused handshake throws before there is a
    // thread to join; the test of a foreign origin relies on that.
    explicit Viewer(unsigned short port, std::string origin = "") : ws_(ioc_) {
        tcp::resolver resolver(ioc_);
        net::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        if (origin.empty()) origin = "http://" + host;
        // Has to be set before the handshake, since it edits the upgrade request that the
        // handshake sends. With no origin given, the request names the server's own address, as
        // its own page would.
        ws_.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
        ws_.handshake(host, "/ws");
        fd_ = ws_.next_layer().native_handle();
        reader_ = std::thread([this] { Read(); });
    }
    // The reader uses the members below, so it is joined before any of them goes; destroying a
    // thread still joinable would also end the process.
    ~Viewer() { Close(); }

    // A text message, framed and masked here and written straight to the
    // socket: the reader thread owns the WebSocket stream.
    void Send(const std::string& text) { SendRaw(Frame(text)); }
    // Bytes straight onto the connection, past the WebSocket framing.
    void SendRaw(const std::string& bytes) {
        // `send` may take only part of the bytes, so the loop goes on from where it stopped.
        for (std::size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL makes writing to a connection the server has closed an error return
            // rather than a SIGPIPE that would kill the test program.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            // Giving up quietly is intended: the server may close while a message is still being
            // written, and the tests judge that by its log and by `closed()`.
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Gone without a closing handshake (a closed tab, a killed browser).
    void Vanish() { Close(); }
    // The shutdown makes the reader's blocking read fail, which ends its loop, so the join
    // returns. The socket itself stays open until `ws_` is destroyed.
    void Close() {
        // Makes a second call harmless: after `Vanish()` the destructor comes here again and finds
        // the thread joined.
        if (!reader_.joinable()) return;
        ::shutdown(fd_, SHUT_RDWR);
        reader_.join();
    }

    // Returns a copy made under the lock, so a test can walk through it while the reader goes on
    // appending.
    std::vector<json> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<std::string> pictures() {
        std::lock_guard lock(mutex_);
        return pictures_;
    }
    bool closed() const { return closed_; }
    websocket::close_reason reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    // The last text message of this kind ("t"), or null.
    json Last(const std::string& kind) {
        // Searches from the newest back, so a kind that is sent repeatedly, such as the tree,
        // gives its latest state.
        std::lock_guard lock(mutex_);
        for (auto it = texts_.rbegin(); it != texts_.rend(); ++it)
            if ((*it)["t"] == kind) return *it;
        return nullptr;
    }

private:
    // Runs on `reader_` until the first read error, be it the server's close or the local
    // shutdown. Messages are stored in order of arrival, so once `closed_` is true everything
    // received before it can be seen.
    void Read() {
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            // Blocks without holding the lock; otherwise the test's thread would be stuck in
            // `texts()` until the next message came.
            ws_.read(buffer, ec);
            if (ec) {
                std::lock_guard lock(mutex_);
                // Stored before `closed_` is set, so a test that has seen `closed()` finds the
                // reason in place.
                reason_ = ws_.reason();
                closed_ = true;
                return;
            }
            std::string data = beast::buffers_to_string(buffer.data());
            std::lock_guard lock(mutex_);
            // Tells the kind of the message just read. Text is parsed as JSON, and binary messages
            // are kept whole as pictures.
            if (ws_.got_text()) texts_.push_back(json::parse(data));
            else pictures_.push_back(std::move(data));
        }
    }
    // Builds one unfragmented client frame: the opcode byte, the length in its shortest form with
    // the mask bit 0x80 set, the four mask bytes, then the masked payload.
    static std::string Frame(const std::string& payload) {
        std::string frame = "\x81";  // the last fragment of a text message
        const std::size_t n = payload.size();
        // The length byte holds sizes up to 125 itself: 8 bytes of "not json" give 0x88. The
        // values 126 and 127 announce a longer length field instead.
        if (n < 126) {
            frame += static_cast<char>(0x80 | n);
        } else if (n < 65536) {
            // Two length bytes follow, high byte first: 300 is sent as 0x01 0x2C.
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(n >> 8);
            frame += static_cast<char>(n & 0xFF);
        } else {
            // Eight length bytes follow, high byte first. The 102400-byte message of the bad-input
            // test takes this way: 0x19000 is sent as five zero bytes, then 0x01 0x90 0x00.
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
        }
        // The protocol requires clients to mask, but any key will do for a test; a fixed one keeps
        // the bytes the same on each run.
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        return frame;
    }

    // Declared before `ws_`, which is built on it and so must also be destroyed before it.
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    // Borrowed from `ws_`, which still owns the socket; it is here for writing and shutting down,
    // never for closing.
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<json> texts_;
    std::vector<std::string> pictures_;
    std::atomic<bool> closed_{false};
    websocket::close_reason reason_;
};

// A plain HTTP request; the status and the response.
std::pair<int, http::response<http::string_body>> Get(unsigned short port, const std::string& target,
                                                      const std::string& host = "", http::verb verb = http::verb::get) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    tcp::resolver resolver(ioc);
    net::connect(socket, resolver.resolve("127.0.0.1", std::to_string(port)));
    // 11 stands for HTTP/1.1.
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    // Braces evaluate from left to right, so the status is read before the response is moved from.
    return {response.result_int(), std::move(response)};
}

// Each test gets a fresh engine with one clickable button and a view onto it. The members' order
// matters: the view is built on the engine, so it comes after it and is destroyed first.
class LiveViewTest : public ::testing::Test {
protected:
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(200, 100);
    engine::Handle<Clicks> clicks;
    // Port 0 lets the system choose a free port, which the tests then ask for with `view.port()`.
    liveview::LiveView view{engine.engine(), {.address = {"127.0.0.1", 0}}};

    LiveViewTest() {
        // The button covers the left half of the 200 by 100 canvas, so a click at (50, 50) hits it
        // and one at (150, 50) does not.
        auto button = support::MakeImage(canvas, "Button", 0, 0, 100, 100, {1, 0, 0, 1});
        clicks = button->gameObject().AddComponent<Clicks>();
    }

    // The run's loop, as Engine::Run has it: the view between frames, then
    // a frame unless the view holds the game.
    bool RunUntil(const std::function<bool()>& done, double seconds = 10) {
        // The condition is tested before each turn, so one that already holds runs no frame. Tests
        // also use this the other way round, with a short time and an expected false, to show that
        // something does not happen.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            if (!view.BetweenFrames()) engine->Step(1.0 / 60);
            // Leaves the network and reader threads time to work between frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A last look, for a condition that the final turn made true.
        return done();
    }
    bool Logged(engine::LogLevel level, const std::string& part) {
        return RunUntil([&] { return engine.log().Contains(level, part); });
    }
};

TEST_F(LiveViewTest, ServesItsPageAndRefusesOtherHostsAndMethods) {
    // No frame is run while `Get` blocks this thread, so the page has to be served without the
    // game's loop.
    auto [status, page] = Get(view.port(), "/");
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.body().find("<script src=\"/view.js\""), std::string::npos);
    EXPECT_NE(std::string(page["Content-Security-Policy"]).find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(Get(view.port(), "/view.js").first, 200);
    EXPECT_EQ(Get(view.port(), "/nothing").first, 404);
    EXPECT_EQ(Get(view.port(), "/", "", http::verb::post).first, 405);
    // A DNS name rebound to 127.0.0.1 by another site.
    EXPECT_EQ(Get(view.port(), "/", "attacker.example:80").first, 403);
    EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Warning, "for the host \"attacker.example:80\" was refused"));
}

TEST_F(LiveViewTest, NothingIsDrawnUntilAViewerComesWhichGetsPicturesTheTreeAndTheLog) {
    engine.StepFrames(1);
    for (int i = 0; i < 30; ++i) {
        view.BetweenFrames();
        engine.StepFrames(1);
    }
    EXPECT_EQ(view.stats().captures, 0) << "no page, no picture";

    Viewer viewer(view.port());
    ASSERT_TRUE(RunUntil([&] { return !viewer.Last("hello").is_null(); }));
    EXPECT_EQ(viewer.Last("hello")["width"], 200);
    engine::LogInfo("a line for the page");
    ASSERT_TRUE(RunUntil([&] { return viewer.pictures().size() >= 2 && !viewer.Last("tree").is_null(); }));

    const std::string picture = viewer.pictures().back();
    ASSERT_GT(picture.size(), 4u);
    // A picture message is a four-byte length, high byte first, then a JSON header of that length,
    // then the PNG. Length bytes 0, 0, 0, 90 put the header at 4 and the PNG at 94. The casts stop
    // a signed char above 127 from spreading its sign bit over the sum.
    const std::size_t headerSize = (std::uint8_t(picture[0]) << 24) | (std::uint8_t(picture[1]) << 16) |
                                   (std::uint8_t(picture[2]) << 8) | std::uint8_t(picture[3]);
    const json header = json::parse(picture.substr(4, headerSize));
    // 31 frames were stepped by hand before the viewer came.
    EXPECT_GT(header["frame"].get<int>(), 30);
    EXPECT_EQ(header["width"], 200);
    EXPECT_EQ(header["paused"], false);
    EXPECT_EQ(picture.substr(4 + headerSize, 8), "\x89PNG\r\n\x1a\n");

    bool button = false;
    // Held in a variable because the loop walks a part of it; looping over a member of the
    // temporary would leave a dangling reference.
    const json tree = viewer.Last("tree");
    for (const auto& node : tree["nodes"])
        if (node["name"] == "Button") {
            button = true;
            EXPECT_EQ(node["rect"]["corners"][1], json({0, 0})) << "top-left, from the picture's top-left";
        }
    EXPECT_TRUE(button) << tree.dump();
    // Looks through all messages, as the line may share its message with others or be followed by
    // later log messages.
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& m : viewer.texts())
            if (m["t"] == "log")
                for (const auto& line : m["lines"])
                    if (line[1] == "a line for the page") return true;
        return false;
    }));
    EXPECT_GT(view.stats().pictures, 0);
}

// The page's input is the game's next frame's input, and the input file the
// view hands out replays it: the click lands in the same frame.
TEST_F(LiveViewTest, InputReachesTheGameAndTheRecordedFileReplaysIt) {
    Viewer viewer(view.port());
    ASSERT_TRUE(RunUntil([&] { return !viewer.Last("hello").is_null(); }));
    engine.StepFrames(5);
    viewer.Send(R"({"t":"down","f":0,"x":50,"y":50})");
    viewer.Send(R"({"t":"up","f":0,"x":50,"y":50})");
    viewer.Send(R"({"t":"down","f":0,"x":150,"y":50})");  // beside the button: no click
    viewer.Send(R"({"t":"up","f":0,"x":150,"y":50})");
    viewer.Send(R"({"t":"up","f":0,"x":500,"y":50})");  // off the screen
    // The wait goes more than three frames past the click, so that a wrong second click from the
    // later events has time to show in the count.
    ASSERT_TRUE(RunUntil([&] { return clicks->count == 1 && engine->frameCount() > clicks->frame + 3; }));
    EXPECT_TRUE(Logged(engine::LogLevel::Warning, "view: viewer 1 sent a pointer event off the screen (500, 50)"));
    // Copied now, because the restart below replaces the game this counter belongs to.
    const std::int64_t clickFrame = clicks->frame;
    EXPECT_EQ(clicks->count, 1);

    auto [status, file] = Get(view.port(), "/input.txt");
    ASSERT_EQ(status, 200);
    const auto events = engine::ui::ParseInput(file.body(), "view-input.txt", 200, 100);
    // Five events were sent; the one off the screen is not in the file. `events[1]` is thus the
    // release over the button.
    ASSERT_EQ(events.size(), 4u) << file.body();
    EXPECT_EQ(events[1].kind, engine::ui::InputEvent::Kind::Up);
    EXPECT_EQ(events[1].frame, clickFrame) << "the click came with the release\n" << file.body();

    // The replay, on a fresh game.
    engine.Restart();
    auto canvas2 = support::MakeCanvas(200, 100);
    auto replayed = support::MakeImage(canvas2, "Button", 0, 0, 100, 100)->gameObject().AddComponent<Clicks>();
    engine->ui().SetInput(events);
    // Runs a few frames beyond the click's, so a click replayed late would show as a wrong frame
    // rather than as none.
    engine.StepFrames(static_cast<int>(clickFrame) + 5);
    EXPECT_EQ(replayed->count, 1);
    EXPECT_EQ(replayed->frame, clickFrame);
}

TEST_F(LiveViewTest, PauseHoldsTheGameStepRunsOneFrameResumeRunsOn) {
    Viewer viewer(view.port());
    ASSERT_TRUE(RunUntil([&] { return !viewer.Last("hello").is_null(); }));
    // At one picture a second, the pause's picture still comes at once.
    viewer.Send(R"({"t":"rate","fps":1})");
    // Also makes sure that `pictures.back()` below has something to return.
    ASSERT_TRUE(RunUntil([&] { return !viewer.pictures().empty(); }));
    viewer.Send(R"({"t":"pause"})");
    // The condition itself calls `BetweenFrames()`, whose true result means that the pause has
    // arrived and the view now holds the game.
    ASSERT_TRUE(RunUntil([&] { return view.BetweenFrames(); }));
    ASSERT_TRUE(RunUntil(
        [&] {
            const auto pictures = viewer.pictures();
            // The header's JSON stands unencoded at the front of the message, so a plain text
            // search finds it without taking the picture apart.
            return pictures.back().find("\"paused\":true") != std::string::npos;
        },
        0.5))
        << "the page learns of the pause";
    const std::int64_t held = engine->frameCount();
    EXPECT_FALSE(RunUntil([&] { return engine->frameCount() != held; }, 0.3)) << "paused: no frame runs";

    viewer.Send(R"({"t":"step"})");
    // Tests for equality, so a step that ran two frames at once would never satisfy it and would
    // time out.
    ASSERT_TRUE(RunUntil([&] { return engine->frameCount() == held + 1; }));
    EXPECT_FALSE(RunUntil([&] { return engine->frameCount() > held + 1; }, 0.3)) << "one step, one frame";
    // The picture of the stepped frame says it is paused.
    ASSERT_TRUE(RunUntil([&] {
        // Goes through every picture, since the one of the stepped frame need not be the last.
        for (const auto& p : viewer.pictures())
            if (p.find("\"frame\":" + std::to_string(held + 1)) != std::string::npos &&
                p.find("\"paused\":true") != std::string::npos)
                return true;
        return false;
    }));

    viewer.Send(R"({"t":"resume"})");
    // More than ten frames cannot be mistaken for one more step.
    ASSERT_TRUE(RunUntil([&] { return engine->frameCount() > held + 10; }));
}

// Whatever a viewer sends, the game goes on and the other viewers with it;
// each refusal is one log line.
TEST_F(LiveViewTest, BadInputIsRefusedWithOneLineAndTheGameGoesOn) {
    // Viewers are numbered as they connect and this one is 1; the log lines expected below name 2,
    // 3 and 4, so the order of the blocks matters.
    Viewer steady(view.port());
    ASSERT_TRUE(RunUntil([&] { return !steady.Last("hello").is_null(); }));

    {
        Viewer noisy(view.port());
        for (int i = 0; i < 50; ++i) noisy.Send("not json");
        ASSERT_TRUE(Logged(engine::LogLevel::Warning, "view: viewer 2 sent a message that is not JSON; ignored"));
        noisy.Send(std::string(100 * 1024, 'x'));
        ASSERT_TRUE(Logged(engine::LogLevel::Info, "view: viewer 2 sent a message of more than 65536 bytes; closed"));
        // Of the fifty bad messages the first had its own warning, and the other 49 are summed up
        // when the viewer is closed.
        EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Info, "49 more messages of it were ignored"));
        std::size_t lines = 0;
        // Adds 1 for each warning that names the viewer; the closing and summing-up lines are at
        // Info level and do not count.
        for (const auto& text : engine.log().texts(engine::LogLevel::Warning))
            lines += text.find("viewer 2") != std::string::npos;
        EXPECT_EQ(lines, 1u) << "fifty bad messages, one line";
    }
    {
        Viewer malformed(view.port());
        // A frame with a reserved opcode (0x3), masked as a client's must be.
        malformed.SendRaw(std::string("\x83\x81\x01\x02\x03\x04\x41", 7));
        // A peer that sends such frames does not answer the closing
        // handshake either: it goes, and the server says what it sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        malformed.Vanish();
        ASSERT_TRUE(Logged(engine::LogLevel::Info, "view: viewer 3 sent a malformed WebSocket frame"));
    }
    {
        Viewer gone(view.port());
        ASSERT_TRUE(RunUntil([&] { return !gone.Last("hello").is_null(); }));
        gone.Vanish();
        ASSERT_TRUE(Logged(engine::LogLevel::Info, "view: viewer 4 "));
    }
    {
        // The server turns down the handshake, so the constructor throws and no viewer comes into
        // being.
        EXPECT_THROW(Viewer(view.port(), "http://attacker.example"), boost::system::system_error);
        ASSERT_TRUE(Logged(engine::LogLevel::Warning,
                           "opened by the page of another site (http://attacker.example) was refused"));
    }
    {
        // Four watch at once; a fifth is told why and closed.
        Viewer second(view.port()), third(view.port()), fourth(view.port());
        // With `steady` these make four, which needs the places of the earlier, departed viewers
        // to be free again.
        ASSERT_TRUE(RunUntil([&] { return !fourth.Last("hello").is_null(); }));
        Viewer fifth(view.port());
        // Once closed, the refusal sent ahead of the close has been stored, so it can be checked
        // without another wait.
        ASSERT_TRUE(RunUntil([&] { return fifth.closed(); }));
        ASSERT_FALSE(fifth.Last("refused").is_null());
        EXPECT_EQ(fifth.Last("refused")["why"], "at most 4 viewers watch at once; close another page first");
        EXPECT_EQ(fifth.reason().code, websocket::close_code::try_again_later);
        EXPECT_TRUE(fifth.Last("hello").is_null());
        EXPECT_TRUE(engine.log().Contains(engine::LogLevel::Warning, "was refused: at most 4 viewers watch at once"));
    }

    // The first viewer never noticed.
    const std::size_t before = steady.pictures().size();
    const std::int64_t frame = engine->frameCount();
    ASSERT_TRUE(RunUntil([&] { return steady.pictures().size() > before + 2; }));
    EXPECT_GT(engine->frameCount(), frame);
    EXPECT_FALSE(steady.closed());
}

TEST(LiveViewAddress, AnAddressInUseIsAClearError) {
    support::TestEngine engine;
    // Takes a free port first, so the second view's request for that same port is certain to
    // collide.
    liveview::LiveView first(engine.engine(), {.address = {"127.0.0.1", 0}});
    try {
        liveview::LiveView second(engine.engine(), {.address = {"127.0.0.1", first.port()}});
        FAIL() << "two views on one port";
    } catch (const liveview::LiveViewError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot serve the live view on 127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
