// What a page may send, and the address --view takes.
#include "liveview/viewer_message.h"

#include <gtest/gtest.h>

namespace {

using namespace liveview;

// Feeds text to ParseViewerMessage and ParseViewAddress and checks both sides of each parser: the
// value that accepted input gives, and the refusal of malformed or out-of-range input. A parsed
// message is a variant, so each check first asserts that a message exists and then takes the
// alternative its "t" should select. A refused message carries its reason in error.
TEST(ViewerMessage, ReadsEachKindWithWholePixelPositions) {
    // The two numbers after the text are the screen's width and height. Here y 1919.6 rounds to
    // 1920, which equals the height and still passes, while the refusal table has x 1081 fail
    // against width 1080.
    auto p = ParseViewerMessage(R"({"t":"down","f":1,"x":10.4,"y":1919.6})", 1080, 1920);
    ASSERT_TRUE(p.message) << p.error;
    const auto& down = std::get<PointerMessage>(*p.message);
    EXPECT_EQ(down.kind, PointerMessage::Kind::Down);
    EXPECT_EQ(down.finger, 1);
    EXPECT_EQ(down.x, 10);
    EXPECT_EQ(down.y, 1920) << "rounded, and the edge is on the screen";

    p = ParseViewerMessage(R"({"t":"scroll","x":5,"y":6,"dx":0,"dy":-120})", 1080, 1920);
    ASSERT_TRUE(p.message) << p.error;
    EXPECT_EQ(std::get<ScrollMessage>(*p.message).dy, -120);

    p = ParseViewerMessage(R"({"t":"key","name":"Escape"})", 1080, 1920);
    ASSERT_TRUE(p.message) << p.error;
    EXPECT_EQ(std::get<KeyMessage>(*p.message).key, engine::KeyCode::Escape);

    p = ParseViewerMessage(R"({"t":"rate","fps":30})", 1080, 1920);
    ASSERT_TRUE(p.message) << p.error;
    EXPECT_EQ(std::get<RateMessage>(*p.message).picturesPerSecond, 30);

    // std::pair deduces const char* from each literal, so texts of different lengths still form
    // one list type.
    for (const auto& [text, kind] : {std::pair{R"({"t":"pause"})", ControlMessage::Kind::Pause},
                                     std::pair{R"({"t":"step"})", ControlMessage::Kind::Step},
                                     std::pair{R"({"t":"resume"})", ControlMessage::Kind::Resume}}) {
        p = ParseViewerMessage(text, 1080, 1920);
        ASSERT_TRUE(p.message) << text;
        EXPECT_EQ(std::get<ControlMessage>(*p.message).kind, kind) << text;
    }
}

TEST(ViewerMessage, RefusesWhatIsNotAMessageWithAReason) {
    // Each reason is only a fragment of the expected error. Where several fields could fail, it
    // pins which check answers: 1e400 overflows a double and is refused as JSON, while 1e12 parses
    // but is refused under "numbers", not as off the screen.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "not JSON"},
        {"{\"t\":", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {R"({"x":1})", "without its kind"},
        {R"({"t":5})", "without its kind"},
        {R"({"t":"explode"})", "unknown kind"},
        {R"({"t":"down","x":1,"y":1})", "finger"},
        {R"({"t":"down","f":10,"x":1,"y":1})", "finger"},
        {R"({"t":"move","f":0,"x":"1","y":1})", "numbers"},
        {R"({"t":"move","f":0,"x":1e400,"y":1})", "not JSON"},
        {R"({"t":"up","f":0,"x":1081,"y":5})", "off the screen (1081, 5)"},
        {R"({"t":"up","f":0,"x":-1,"y":5})", "off the screen"},
        {R"({"t":"down","f":0,"x":5,"y":1e12})", "numbers"},
        {R"({"t":"scroll","x":5,"y":5000,"dx":0,"dy":1})", "off the screen"},
        {R"({"t":"scroll","x":5,"y":5,"dy":1})", "numbers"},
        {R"({"t":"key","name":"F13"})", "unknown key"},
        {R"({"t":"key"})", "name"},
        {R"({"t":"rate","fps":0})", "from 1 to 30"},
        {R"({"t":"rate","fps":31})", "from 1 to 30"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails.
    for (const auto& c : cases) {
        const auto p = ParseViewerMessage(c.text, 1080, 1920);
        EXPECT_FALSE(p.message) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << " -> " << p.error;
    }
}

TEST(ViewAddress, PortAloneIsLoopbackAndAHostMustBeNamed) {
    EXPECT_EQ(ParseViewAddress("8080"), (ViewAddress{"127.0.0.1", 8080}));
    EXPECT_EQ(ParseViewAddress("0"), (ViewAddress{"127.0.0.1", 0}));
    EXPECT_EQ(ParseViewAddress("0.0.0.0:9000"), (ViewAddress{"0.0.0.0", 9000}));
    EXPECT_EQ(ParseViewAddress("localhost:65535"), (ViewAddress{"localhost", 65535}));
    // The brackets separate the colons of an IPv6 host from the one before the port, and are
    // dropped from the stored host. Without them "::1:80" is refused below.
    EXPECT_EQ(ParseViewAddress("[::1]:80"), (ViewAddress{"::1", 80}));
    // 65536 is one past the largest 16-bit port.
    for (const char* bad : {"", "65536", "-1", "80x", ":80", "host:", "::1:80", "a b:80", "h;rm:80", "[::1]"})
        EXPECT_FALSE(ParseViewAddress(bad)) << bad;
}

}  // namespace
