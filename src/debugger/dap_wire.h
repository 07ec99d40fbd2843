// The Debug Adapter Protocol's framing: each message is a header block
// ("Content-Length: N", other headers ignored, each ending in CRLF), a blank
// line, then N bytes of JSON. The reader cuts messages out of a byte stream;
// once the framing is broken the stream cannot be trusted again and the
// connection is to be closed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace debugger {

class DapReader {
public:
    // A body larger than this is refused as broken framing.
    static constexpr std::size_t kMaxBody = std::size_t{16} << 20;
    // Headers longer than this without their blank line are refused too.
    static constexpr std::size_t kMaxHeaders = 8192;

    void Feed(std::string_view bytes) { buffer_.append(bytes); }

    // The next complete body, or nothing (more bytes are needed, or the
    // framing is broken: then error() says why).
    std::optional<std::string> Next();
    const std::string& error() const { return error_; }
    bool broken() const { return !error_.empty(); }

private:
    std::string buffer_;
    std::string error_;
};

// `json` framed for sending.
std::string FrameMessage(std::string_view json);

}  // namespace debugger
