/*
 * Takes a response body chunk by chunk and either streams it to the request's sink or collects it
 * in memory. Feed is the common step: curl's write callback calls it directly, and FeedFrom calls
 * it in a loop over a read function. A false result ends the transfer with the reason left in the
 * request's error. Complete comes last and sets the done flag.
 */
#include "engine/web/body_feed.h"

#include "engine/asset_archive.h"
#include "engine/web_request.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace engine::web {

namespace {

constexpr std::size_t kMaxReserve = 64u << 20;  // never trust a huge Content-Length for a reservation
constexpr std::size_t kReadChunk = 1 << 20;

// Null for a code outside the table, which makes StatusError fall back to the server's own reason.
const char* ReasonPhrase(long code) {
    switch (code) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 511:
            return "Network Authentication Required";
        default:
            return nullptr;
    }
}

}  // namespace

// The standard phrase wins over the server's text: 404 with "Nope" gives "404 Not Found", while
// 599 with "Odd" gives "599 Odd" and with no reason just "599".
std::string StatusError(long code, const std::string& reason) {
    const char* standard = ReasonPhrase(code);
    std::string text = std::to_string(code);
    if (standard) return text + " " + standard;
    if (!reason.empty()) return text + " " + reason;
    return text;
}

bool BodyFeed::Feed(WebRequest& r, const char* data, std::size_t size) {
    if (!r.bodyStarted_) {
        // The first chunk decides where this response's body goes.
        r.bodyStarted_ = true;
        // The body of an error status is kept in memory even when there is a sink, so an error
        // page does not end up in the caller's stream.
        r.streamingBody_ = r.sink_ && r.responseCode_.load(std::memory_order_relaxed) < 400;
        std::int64_t expected = r.expected_.load(std::memory_order_relaxed);
        if (!r.streamingBody_ && expected > 0) {
            // Only a first reservation: 200 MiB announced under a limit of 100 MiB reserves 64
            // MiB, and the body grows from there as data arrives.
            std::uint64_t reserve =
                std::min<std::uint64_t>({static_cast<std::uint64_t>(expected), kMaxReserve, r.limits_.maxBodyBytes});
            r.body_.reserve(static_cast<std::size_t>(reserve));
        }
    }
    if (r.streamingBody_) {
        r.received_.fetch_add(size, std::memory_order_relaxed);
        // The span points into the caller's buffer, which FeedFrom reuses for the next read, so a
        // sink must copy what it wants to keep. The body limit is not applied on this path.
        if (!r.sink_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size))) {
            r.error_ = "The body sink refused the data";
            return false;
        }
        return true;
    }
    // A limit of 0 means none. A chunk that would pass the limit is refused whole: with a limit of
    // 10 and 8 bytes kept, 3 more fail and the body stays at 8.
    if (r.limits_.maxBodyBytes > 0 && r.body_.size() + size > r.limits_.maxBodyBytes) {
        r.error_ = "The body exceeds the limit of " + std::to_string(r.limits_.maxBodyBytes) + " bytes";
        return false;
    }
    r.received_.fetch_add(size, std::memory_order_relaxed);
    r.body_.append(data, size);
    return true;
}

bool BodyFeed::FeedFrom(WebRequest& r, const std::function<std::int64_t(char*, std::size_t)>& read,
                        const std::string& readError) {
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        std::int64_t got = read(buffer.data(), buffer.size());
        // An empty source succeeds without a single call to Feed, so the sink is not called
        // either.
        if (got == 0) return true;
        if (got < 0) {
            r.error_ = readError;
            return false;
        }
        if (!Feed(r, buffer.data(), static_cast<std::size_t>(got))) return false;
    }
}

// Swapping with a temporary releases the memory, whereas clear() would normally keep the capacity.
void BodyFeed::DropBody(WebRequest& r) { std::string().swap(r.body_); }

void BodyFeed::Complete(WebRequest& r) {
    // The body is moved into the archive loader, so it must not be read as the response
    // afterwards. A request with an error, including a status of 400 or higher from an HTTP
    // transfer, skips this and keeps its body as it is.
    if (r.wantsArchive_ && r.error_.empty()) r.archive_ = AssetArchive::LoadFromMemory(std::move(r.body_));
    r.done_ = true;
}

}  // namespace engine::web
