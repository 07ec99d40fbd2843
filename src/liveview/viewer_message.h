// What a page sends to the live view, read from its JSON text: pointer and
// key input, the picture rate it wants, pause, step and resume. Everything
// is checked here, before it reaches the game: a message that is not one of
// these, or a pointer off the screen, is refused with a reason.
#pragma once

#include "engine/input.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace liveview {

// Pointer positions are whole pixels from the picture's top-left corner, as
// an input file's are (engine/ui/input_file.h), so a recorded event replays
// exactly.
struct PointerMessage {
    enum class Kind { Down, Move, Up };
    Kind kind = Kind::Move;
    int finger = 0;  // 0 to kMaxFinger
    int x = 0, y = 0;
};
struct ScrollMessage {
    int x = 0, y = 0;
    int dx = 0, dy = 0;  // the wheel, in the input file's sense (dy > 0: up)
};
struct KeyMessage {
    engine::KeyCode key = engine::KeyCode::None;
    std::string name;
};
struct RateMessage {
    int picturesPerSecond = 10;  // kMinRate to kMaxRate
};
struct ControlMessage {
    enum class Kind { Pause, Resume, Step };
    Kind kind = Kind::Pause;
};

using ViewerMessage = std::variant<PointerMessage, ScrollMessage, KeyMessage, RateMessage, ControlMessage>;

inline constexpr int kMaxFinger = 9;
inline constexpr int kMinRate = 1;
inline constexpr int kMaxRate = 30;
inline constexpr int kDefaultRate = 10;

struct ParsedMessage {
    std::optional<ViewerMessage> message;
    std::string error;  // why it was refused, when `message` is empty
};

// Reads one message of the page's ({"t": "down", "f": 0, "x": 10, "y": 20},
// ...); positions must lie on the screen (0 to width, 0 to height).
ParsedMessage ParseViewerMessage(std::string_view text, int screenWidth, int screenHeight);

// Where the view listens: `--view [HOST:]PORT` (PORT 0 picks a free one).
struct ViewAddress {
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    bool operator==(const ViewAddress&) const = default;
};
// "8080", "0.0.0.0:8080", "localhost:8080", "[::1]:8080"; nullopt otherwise.
std::optional<ViewAddress> ParseViewAddress(std::string_view text);

}  // namespace liveview
