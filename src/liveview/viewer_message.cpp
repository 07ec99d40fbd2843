/*
 * Turns a viewer's JSON text into a typed message, and a listen address into host and port,
 * refusing what does not fit. ParseViewerMessage branches on the string under "t" and returns
 * either a message or a reason, never both. Its numbers pass through WholeNumber, which checks the
 * range before rounding, so the branches compare plain ints. ParseViewAddress works apart from
 * these and reports failure only as nullopt. No state is kept between calls.
 */
#include "liveview/viewer_message.h"

#include "engine/ui/input_file.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cmath>

namespace liveview {

namespace {

using nlohmann::json;

// A finite number within [low, high], rounded to a whole one.
std::optional<int> WholeNumber(const json& object, const char* key, double low, double high) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    // The range is tested before rounding, so the result fits an int: with a high of 9, 8.5 passes
    // and becomes 9, but 9.4 is refused.
    if (!std::isfinite(value) || value < low || value > high) return std::nullopt;
    return static_cast<int>(std::lround(value));
}

ParsedMessage Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

ParsedMessage Pointer(const json& m, PointerMessage::Kind kind, int width, int height) {
    const auto finger = WholeNumber(m, "f", 0, kMaxFinger);
    if (!finger) return Refuse("a pointer event needs a finger \"f\" from 0 to " + std::to_string(kMaxFinger));
    // These wide limits only keep the values within int; the screen test follows separately so its
    // refusal can quote the position.
    const auto x = WholeNumber(m, "x", -1e9, 1e9), y = WholeNumber(m, "y", -1e9, 1e9);
    if (!x || !y) return Refuse("a pointer event needs numbers \"x\" and \"y\"");
    // Compares rounded values, edges included: at width 800, 800.4 becomes 800 and passes, 800.5
    // becomes 801 and is refused.
    if (*x < 0 || *y < 0 || *x > width || *y > height)
        return Refuse("a pointer event off the screen (" + std::to_string(*x) + ", " + std::to_string(*y) + ")");
    return {PointerMessage{kind, *finger, *x, *y}, {}};
}

}  // namespace

ParsedMessage ParseViewerMessage(std::string_view text, int screenWidth, int screenHeight) {
    // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
    // anything is looked up.
    const json m = json::parse(text, nullptr, false);
    if (m.is_discarded()) return Refuse("a message that is not JSON");
    if (!m.is_object()) return Refuse("a message that is not a JSON object");
    const auto kind = m.find("t");
    if (kind == m.end() || !kind->is_string()) return Refuse("a message without its kind \"t\"");
    // A reference into m, not a copy; get_ref would throw on another type, hence the is_string
    // test first.
    const std::string& t = kind->get_ref<const std::string&>();
    if (t == "down") return Pointer(m, PointerMessage::Kind::Down, screenWidth, screenHeight);
    if (t == "move") return Pointer(m, PointerMessage::Kind::Move, screenWidth, screenHeight);
    if (t == "up") return Pointer(m, PointerMessage::Kind::Up, screenWidth, screenHeight);
    if (t == "scroll") {
        const auto x = WholeNumber(m, "x", -1e9, 1e9), y = WholeNumber(m, "y", -1e9, 1e9);
        const auto dx = WholeNumber(m, "dx", -1e5, 1e5), dy = WholeNumber(m, "dy", -1e5, 1e5);
        if (!x || !y || !dx || !dy) return Refuse("a scroll needs numbers \"x\", \"y\", \"dx\" and \"dy\"");
        if (*x < 0 || *y < 0 || *x > screenWidth || *y > screenHeight)
            return Refuse("a scroll off the screen (" + std::to_string(*x) + ", " + std::to_string(*y) + ")");
        return {ScrollMessage{*x, *y, *dx, *dy}, {}};
    }
    if (t == "key") {
        const auto name = m.find("name");
        if (name == m.end() || !name->is_string()) return Refuse("a key needs its \"name\"");
        const std::string& n = name->get_ref<const std::string&>();
        const engine::KeyCode key = engine::ui::ParseKeyName(n);
        if (key == engine::KeyCode::None) return Refuse("an unknown key");
        return {KeyMessage{key, n}, {}};
    }
    if (t == "rate") {
        const auto fps = WholeNumber(m, "fps", kMinRate, kMaxRate);
        if (!fps)
            return Refuse("a rate needs \"fps\" from " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate));
        return {RateMessage{*fps}, {}};
    }
    if (t == "pause") return {ControlMessage{ControlMessage::Kind::Pause}, {}};
    if (t == "resume") return {ControlMessage{ControlMessage::Kind::Resume}, {}};
    if (t == "step") return {ControlMessage{ControlMessage::Kind::Step}, {}};
    return Refuse("a message of an unknown kind");
}

std::optional<ViewAddress> ParseViewAddress(std::string_view text) {
    ViewAddress address;
    std::string_view port = text;
    // Splitting at the last colon leaves "[::1]" and "8080" from "[::1]:8080". Without a colon the
    // whole text is the port and the default host stays.
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string_view::npos) return std::nullopt;  // an IPv6 address needs brackets
        // ":8080" is refused here; it does not fall back to the default host.
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
                return std::nullopt;
        address.host = std::string(host);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so "80a" is caught by comparing end. The limit
    // comes before the narrowing, where 65536 would wrap to 0, the request for a free port.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    address.port = static_cast<unsigned short>(value);
    return address;
}

}  // namespace liveview
