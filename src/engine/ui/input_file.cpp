/*
 * Turns a text script of timed input into a list of InputEvent values. LoadInputFile reads the
 * whole file and hands it to ParseInput, which cuts each line into words and lets a LineReader
 * give them out one after another, so the order of the reads is the order of the arguments. A
 * malformed line throws InputFileError, so the caller gets either the complete list, in file
 * order, or none at all.
 */
#include "engine/ui/input_file.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace engine::ui {

KeyCode ParseKeyName(const std::string& name) {
    static const std::pair<const char*, KeyCode> kKeys[] = {
        {"Escape", KeyCode::Escape},
        {"Return", KeyCode::Return},
        {"Space", KeyCode::Space},
        {"Backspace", KeyCode::Backspace},
        {"Tab", KeyCode::Tab},
        {"Menu", KeyCode::Menu},
        {"UpArrow", KeyCode::UpArrow},
        {"DownArrow", KeyCode::DownArrow},
        {"LeftArrow", KeyCode::LeftArrow},
        {"RightArrow", KeyCode::RightArrow},
    };
    for (const auto& [n, k] : kKeys)
        if (name == n) return k;
    return KeyCode::None;
}

namespace {

// Hands out the words of one line. ParseInput fills the word list completely before the first
// read, because Word returns references into it that a later growth of the vector could
// invalidate.
struct LineReader {
    std::string origin;
    int line;
    std::vector<std::string> words;
    // Starts at 1 because ParseInput reads word 0, the frame or time, by itself.
    std::size_t next = 1;

    [[noreturn]] void Fail(const std::string& problem) const {
        throw InputFileError(origin + ":" + std::to_string(line) + ": " + problem);
    }
    const std::string& Word(const char* what) {
        if (next >= words.size()) Fail(std::string("missing ") + what);
        return words[next++];
    }
    float Number(const char* what) {
        const std::string& w = Word(what);
        double v = 0;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        // Both tests are needed: "12px" converts to 12 without an error, but the conversion ends
        // before the "p", so the word is refused.
        if (ec != std::errc() || end != w.data() + w.size())
            Fail(std::string("expected a number for ") + what + ", got '" + w + "'");
        // from_chars also accepts "inf" and "nan". NaN would slip through the range check below,
        // since that comparison is false for it.
        if (!std::isfinite(v)) Fail(std::string("the ") + what + " must be a finite number, got '" + w + "'");
        // A position or distance this far off no screen means anything.
        if (std::abs(v) > 1e7) Fail(std::string("the ") + what + " must lie within +-1e7, got '" + w + "'");
        return static_cast<float>(v);
    }
    int Finger() {
        const std::string& w = Word("finger");
        int v = 0;
        auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size() || v < 0 || v > 9)
            Fail("expected a finger from 0 to 9, got '" + w + "'");
        return v;
    }
    // To be called once the event's arguments are read: in "3 up 0 10 20 30" the cursor then
    // stands on "30", which is refused.
    void End() {
        if (next < words.size()) Fail("unexpected '" + words[next] + "' after the event");
    }
};

}  // namespace

std::vector<InputEvent> ParseInput(const std::string& text, const std::string& origin, int screenWidth,
                                   int screenHeight, std::vector<std::string>* warnings) {
    std::vector<InputEvent> events;
    std::istringstream in(text);
    std::string raw;
    int lineNumber = 0;
    // Frames and times are checked against separate marks, so "10", "0.5s", "12" is a valid
    // sequence. Equal values pass, which lets several events share one moment.
    std::int64_t lastFrame = 0;
    double lastTime = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        // The cut comes before the split into words, so a "#" ends the line even in the middle of
        // a word.
        if (auto hash = raw.find('#'); hash != std::string::npos) raw.erase(hash);
        LineReader r{origin, lineNumber, {}};
        std::istringstream words(raw);
        for (std::string w; words >> w;) r.words.push_back(w);
        if (r.words.empty()) continue;

        InputEvent e;
        e.line = lineNumber;
        std::string when = r.words[0];
        // "0.5s" loses its "s" and gives the time 0.5; a lone "s" leaves an empty string and fails
        // below.
        if (!when.empty() && when.back() == 's') {
            when.pop_back();
            double t = 0;
            auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), t);
            if (when.empty() || ec != std::errc() || end != when.data() + when.size() || !std::isfinite(t) || t < 0)
                r.Fail("expected a time in seconds such as '0.5s', got '" + r.words[0] + "'");
            if (t < lastTime)
                r.Fail("events out of order: " + r.words[0] + " comes after " + std::to_string(lastTime) + "s");
            e.byTime = true;
            e.time = lastTime = t;
        } else {
            auto [end, ec] = std::from_chars(when.data(), when.data() + when.size(), e.frame);
            // Frame 0 is refused because frames count from 1; 0 remains the field's value in
            // events given by time.
            if (ec != std::errc() || end != when.data() + when.size() || e.frame < 1)
                r.Fail("expected a frame number from 1 or a time such as '0.5s', got '" + r.words[0] + "'");
            if (e.frame < lastFrame)
                r.Fail("events out of order: frame " + std::to_string(e.frame) + " comes after frame " +
                       std::to_string(lastFrame));
            lastFrame = e.frame;
        }

        const std::string& kind = r.Word("event kind");
        if (kind == "down" || kind == "move" || kind == "up") {
            e.kind = kind == "down"   ? InputEvent::Kind::Down
                     : kind == "move" ? InputEvent::Kind::Move
                                      : InputEvent::Kind::Up;
            e.finger = r.Finger();
            e.position.x = r.Number("x");
            e.position.y = r.Number("y");
        } else if (kind == "scroll") {
            e.kind = InputEvent::Kind::Scroll;
            e.position.x = r.Number("x");
            e.position.y = r.Number("y");
            e.scrollDelta.x = r.Number("dx");
            e.scrollDelta.y = r.Number("dy");
        } else if (kind == "key") {
            e.kind = InputEvent::Kind::Key;
            const std::string& name = r.Word("key name");
            e.key = ParseKeyName(name);
            if (e.key == KeyCode::None)
                r.Fail("unknown key '" + name +
                       "' (Escape, Return, Space, Backspace, Tab, Menu, UpArrow, DownArrow, "
                       "LeftArrow, RightArrow)");
        } else {
            r.Fail("unknown event kind '" + kind + "' (down, move, up, scroll, key)");
        }
        r.End();
        // The far edges count as on the screen: at a width of 800, x = 800 passes in silence and
        // 801 is reported. The event is added below either way.
        if (e.kind != InputEvent::Kind::Key && warnings &&
            (e.position.x < 0 || e.position.y < 0 || e.position.x > static_cast<float>(screenWidth) ||
             e.position.y > static_cast<float>(screenHeight)))
            warnings->push_back(origin + ":" + std::to_string(lineNumber) + ": the position is off the " +
                                std::to_string(screenWidth) + "x" + std::to_string(screenHeight) +
                                " screen; it hits nothing");
        events.push_back(e);
    }
    return events;
}

std::vector<InputEvent> LoadInputFile(const std::filesystem::path& file, int screenWidth, int screenHeight,
                                      std::vector<std::string>* warnings) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw InputFileError(file.string() + ": cannot read the input file");
    std::ostringstream text;
    // An empty file sets the output stream's fail bit here, but the text is then simply empty and
    // gives an empty list of events.
    text << in.rdbuf();
    return ParseInput(text.str(), file.string(), screenWidth, screenHeight, warnings);
}

}  // namespace engine::ui
