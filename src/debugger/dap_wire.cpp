/*
 * Turns bytes that arrive in pieces of any size into whole message bodies, and frames bodies for
 * sending. Bytes collect in the reader's buffer; a call that finds a message incomplete takes
 * nothing out, so the next one parses the headers again from the start. The first framing error is
 * kept and ends later calls at once, so a caller that gets no body has to ask whether the reader
 * is broken.
 */
#include "debugger/dap_wire.h"

#include <cctype>
#include <charconv>

namespace debugger {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// With "Content-Length: 5", a blank line and "hello" in the buffer, end is 17, start is 21, and 26
// bytes are erased; what follows them is the next message.
std::optional<std::string> DapReader::Next() {
    if (broken()) return std::nullopt;
    const std::size_t end = buffer_.find("\r\n\r\n");
    // Headers end within kMaxHeaders bytes, whichever reads the bytes came
    // in: once that many and the blank line's four have come without it,
    // it cannot.
    if (end == std::string::npos ? buffer_.size() >= kMaxHeaders + 4 : end > kMaxHeaders) {
        error_ = "no end of the message headers in " + std::to_string(kMaxHeaders) + " bytes";
        return std::nullopt;
    }
    if (end == std::string::npos) return std::nullopt;
    std::optional<std::size_t> length;
    std::string_view headers(buffer_.data(), end);
    while (!headers.empty()) {
        const std::size_t eol = headers.find("\r\n");
        std::string_view line = headers.substr(0, eol);
        headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error_ = "a header line without a colon: '" + std::string(line.substr(0, 80)) + "'";
            return std::nullopt;
        }
        if (!EqualsIgnoringCase(Trim(line.substr(0, colon)), "Content-Length")) continue;
        const std::string_view value = Trim(line.substr(colon + 1));
        std::size_t n = 0;
        // "12x" is refused because parsing stops early, "-5" and a number too large for size_t by
        // their error code.
        auto [stop, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || ec != std::errc() || stop != value.data() + value.size()) {
            error_ = "Content-Length is not a number: '" + std::string(value.substr(0, 40)) + "'";
            return std::nullopt;
        }
        if (n > kMaxBody) {
            error_ = "Content-Length " + std::to_string(n) + " is above the limit of " + std::to_string(kMaxBody);
            return std::nullopt;
        }
        // A repeated header replaces the earlier value.
        length = n;
    }
    if (!length) {
        error_ = "a message without Content-Length";
        return std::nullopt;
    }
    const std::size_t start = end + 4;
    // Cannot wrap: the blank line's four bytes were found, so start is at most the buffer's size.
    if (buffer_.size() - start < *length) return std::nullopt;
    std::string body = buffer_.substr(start, *length);
    buffer_.erase(0, start + *length);
    return body;
}

std::string FrameMessage(std::string_view json) {
    // The size is in bytes, not characters: an "é" in UTF-8 counts as two.
    std::string out = "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n";
    out.append(json);
    return out;
}

}  // namespace debugger
