// The framing of the Debug Adapter Protocol, cut out of a byte stream that
// arrives in any pieces, and the framings that cannot be trusted.
#include <gtest/gtest.h>

#include "debugger/dap_wire.h"

using debugger::DapReader;

namespace {

// One stream of three messages is fed in pieces of 1 byte, 3 bytes and all at once, and the same
// three bodies must come out each time. State left between two calls of Feed must therefore
// survive a cut inside a header, a line end or a body.
TEST(DapReader, CutsMessagesArrivingInAnyPieces) {
    // The middle message is written by hand to show what a header may look like: a lower-case
    // name, spaces around the number, a second header. The last body has five characters but six
    // bytes in UTF-8, so its length has to count bytes.
    const std::string stream = debugger::FrameMessage(R"({"seq":1})") + "content-length:  2 \r\nX-Other: y\r\n\r\n{}" +
                               debugger::FrameMessage("[\"é\"]");
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        DapReader reader;
        std::vector<std::string> bodies;
        for (std::size_t i = 0; i < stream.size(); i += piece) {
            // One Feed can complete no body or several, so Next is called until it has nothing
            // more; with the whole stream fed at once, all three come out of this one round.
            reader.Feed(std::string_view(stream).substr(i, piece));
            while (auto body = reader.Next()) bodies.push_back(*body);
        }
        EXPECT_EQ(bodies, (std::vector<std::string>{R"({"seq":1})", "{}", "[\"é\"]"})) << "pieces of " << piece;
        EXPECT_FALSE(reader.broken());
    }
}

TEST(DapReader, RefusesFramingsThatCannotBeTrusted) {
    struct Case {
        std::string bytes;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"Content-Length: ten\r\n\r\n{}", "not a number"},
        {"Content-Length: -2\r\n\r\n{}", "not a number"},
        {"Content-Length: 99999999999\r\n\r\n", "above the limit"},
        {"Content-Type: json\r\n\r\n{}", "without Content-Length"},
        {"garbage\r\n\r\n", "without a colon"},
        {std::string(DapReader::kMaxHeaders + 4, 'x'), "no end of the message headers"},
        {"X: " + std::string(DapReader::kMaxHeaders, 'x') + "\r\n\r\n{}", "no end of the message headers"},
    };
    for (const auto& c : cases) {
        DapReader reader;
        reader.Feed(c.bytes);
        EXPECT_FALSE(reader.Next()) << c.bytes.substr(0, 40);
        ASSERT_TRUE(reader.broken()) << c.bytes.substr(0, 40);
        EXPECT_NE(reader.error().find(c.why), std::string::npos) << reader.error();
        // Even a well-formed message must not revive the reader: once broken, it cannot tell where
        // a message starts.
        reader.Feed(debugger::FrameMessage("{}"));
        EXPECT_FALSE(reader.Next()) << "nothing is read after broken framing";
    }
}

TEST(DapReader, WaitsForABodyThatHasNotArrived) {
    DapReader reader;
    // The header promises 10 bytes and 5 have come; the other 5 follow below. A short body means
    // waiting, not broken framing.
    reader.Feed("Content-Length: 10\r\n\r\n{\"a\":");
    EXPECT_FALSE(reader.Next());
    EXPECT_FALSE(reader.broken());
    reader.Feed("true}");
    EXPECT_EQ(reader.Next().value_or(""), R"({"a":true})");
}

}  // namespace
