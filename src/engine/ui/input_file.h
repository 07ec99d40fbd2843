// Timed input for headless runs (`virelune run --input FILE`): one event per
// line, applied at the start of a frame. A line reads
//
//   WHEN KIND ARGUMENTS
//
// WHEN is a frame number ("12", the first frame is 1) or a game time in
// seconds with an "s" ("0.5s"). KIND and its arguments:
//   down FINGER X Y     a finger touches the screen
//   move FINGER X Y     it moves (pressed or hovering)
//   up FINGER X Y       it lifts
//   scroll X Y DX DY    a scroll wheel turns over (X, Y) by (DX, DY)
//   key NAME            a key goes down for that frame (Escape, Return,
//                       UpArrow, ...); the arrows also send a move event to
//                       the selected object
// X and Y are pixels from the screen's top-left corner, as in a snapshot.
// "#" starts a comment; blank lines are skipped. Within each kind of WHEN,
// frames and times must not decrease. A malformed line stops the run before
// it starts, with the file and line; a position off the screen is kept (it
// hits nothing) and warned about.
#pragma once

#include "engine/input.h"
#include "engine/ui/math.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine::ui {

class InputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InputEvent {
    enum class Kind { Down, Move, Up, Scroll, Key };
    bool byTime = false;
    std::int64_t frame = 0;
    double time = 0;
    Kind kind = Kind::Move;
    int finger = 0;
    Vector2 position;  // from the top-left corner, as written
    Vector2 scrollDelta;
    KeyCode key = KeyCode::None;
    int line = 0;
};

// Parses the text; `origin` names it in messages ("input.txt:4: ...").
// Warnings (positions off the screen) go to `warnings`.
std::vector<InputEvent> ParseInput(const std::string& text, const std::string& origin, int screenWidth,
                                   int screenHeight, std::vector<std::string>* warnings = nullptr);
std::vector<InputEvent> LoadInputFile(const std::filesystem::path& file, int screenWidth, int screenHeight,
                                      std::vector<std::string>* warnings = nullptr);

// "Escape", "Return", ...; None when unknown.
KeyCode ParseKeyName(const std::string& name);

}  // namespace engine::ui
