// How a body reaches a request, the same for HTTP and for local reads: each
// chunk goes to the request's sink or is kept in its body, within the body
// limit, and a request that has ended is completed in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace engine {
class WebRequest;
}

namespace engine::web {

struct BodyFeed {
    // Hands one chunk on. False (with the request's error set) ends the
    // transfer: the sink refused it, or the kept body would pass the limit.
    static bool Feed(WebRequest& r, const char* data, std::size_t size);
    // Feeds everything `read` gives (the bytes read, 0 at the end, a negative
    // number on failure) in large chunks. False when reading failed or the
    // feed ended it; the error is then set (`readError` for a failed read).
    static bool FeedFrom(WebRequest& r, const std::function<std::int64_t(char*, std::size_t)>& read,
                         const std::string& readError);
    // A transfer that failed part way keeps no body: half an answer must not
    // pass for the answer.
    static void DropBody(WebRequest& r);
    // Main thread: opens the body as an archive when asked for, marks done.
    static void Complete(WebRequest& r);
};

// "404 Not Found" for a status of 400 or higher (the reason the server gave
// when the code is not a standard one).
std::string StatusError(long code, const std::string& reason);

}  // namespace engine::web
