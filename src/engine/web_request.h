// Web requests (the engine's UnityWebRequest): GET and POST over HTTP(S),
// and local reads of file:// and jar:file://<zip path>!/<entry> locations.
//
//   auto request = engine::WebRequest::Get(url);
//   co_await request->Send();            // inside a task
//   if (request->error().empty()) use(request->text());
//
// HTTP goes through libcurl's multi interface on a transfer thread of the
// hub's own, so a large or slow body never holds up a frame; the player loop
// (stage 5 of the frame order in engine.h) collects the transfers that have
// ended, and a request is never done inside the call that sent it: at the
// earliest it is done at the next pump. Local reads complete at the next
// pump too. The request's own calls are main thread only.
//
// Limits, each request's from the defaults when it is made (a script may
// change the defaults, and a request's own before Send):
//   connect time-out  no connection within this many seconds (15);
//   stall time-out    less than 16 bytes a second over this many seconds (30),
//                     which also ends a server that trickles;
//   body limit        bytes of a body kept in memory (256 MiB); a streamed
//                     body (a sink) has none: it goes on as it arrives.
// Each failure has its own error text ("Connect time-out: ...", "Stall
// time-out: ...", "The body exceeds the limit of ... bytes").
//
// Results, once isDone():
//   responseCode  the HTTP status (0 when no response came; 200 for a local
//                 file that was read);
//   text/bytes    the response body, also for an error status; empty when
//                 no response came;
//   error         empty for a success; "<code> <reason phrase>" (e.g.
//                 "404 Not Found") for a status of 400 or higher; otherwise
//                 the transfer's description of the failure (connection
//                 refused, a body cut short, a missing local file, ...).
//
// Streaming: with a body sink, a success body (status below 400) is handed to
// the sink chunk by chunk as it arrives instead of being kept: text and
// bytes stay empty. For HTTP the sink runs on the transfer thread (so it must
// not touch the scripts or the scene), for local reads on the main thread;
// once Abort has returned it is not called again. An error status body is
// kept as usual, so its text can still be read. A sink that returns false
// aborts the transfer with an error.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class AssetArchive;
namespace web {
class HttpTransfers;
class LocalReads;
struct BodyFeed;
}  // namespace web

// What every request starts with. Changing them affects requests made later.
struct WebRequestLimits {
    double connectTimeout = 15.0;  // seconds; 0: none
    double stallTimeout = 30.0;    // seconds; 0: none
    std::uint64_t maxBodyBytes = std::uint64_t{256} << 20;
};

class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    // Chunks of a streamed body; false aborts.
    using BodySink = std::function<bool(std::span<const std::uint8_t> chunk)>;

    static std::shared_ptr<WebRequest> Get(std::string url);
    // POST with a raw body and content type (overridden by a Content-Type header field).
    static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                            std::string contentType = "application/x-www-form-urlencoded");
    // POST of form fields, URL-encoded ("a=1&b=x%20y").
    static std::shared_ptr<WebRequest> PostForm(std::string url,
                                                const std::vector<std::pair<std::string, std::string>>& fields);
    // POST of a web form as multipart form data.
    static std::shared_ptr<WebRequest> PostForm(std::string url, const class WebForm& form);
    // GET whose body is opened as an asset archive when done (assetArchive()).
    static std::shared_ptr<WebRequest> GetAssetArchive(std::string url);

    ~WebRequest();

    // The limits new requests start with. Safe from any thread.
    static WebRequestLimits DefaultLimits();
    static void SetDefaultLimits(const WebRequestLimits& limits);

    // Before Send: header fields (a later value for the same name replaces
    // the earlier), body sink, the whole request's time limit in seconds (0:
    // none), and this request's own limits.
    void SetRequestHeader(const std::string& name, const std::string& value);
    void SetBodySink(BodySink sink);
    void SetTimeout(double seconds);
    void SetLimits(const WebRequestLimits& limits);
    const WebRequestLimits& limits() const { return limits_; }

    // The wait a task can co_await; done when the request is.
    struct Operation {
        std::shared_ptr<WebRequest> request;
        bool isDone() const { return request->isDone(); }
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> h);
        void await_resume() const noexcept {}
    };
    // Starts the request (once; a second call throws std::logic_error) and
    // returns its wait. Needs a current Engine.
    Operation Send();
    // Ends a running request with the error "Request aborted"; no-op once done.
    void Abort();

    const std::string& url() const { return url_; }
    const std::string& method() const { return method_; }
    bool isSent() const { return sent_; }
    bool isDone() const { return done_; }
    // 0..1 of the body received: exact when the size is known, else 0 until done; 1 when done.
    float progress() const;
    std::uint64_t downloadedBytes() const { return received_.load(std::memory_order_relaxed); }
    // The body size announced by the server, or -1.
    std::int64_t expectedBytes() const { return expected_.load(std::memory_order_relaxed); }
    long responseCode() const { return responseCode_.load(std::memory_order_relaxed); }
    // The rest of the results are read once isDone().
    const std::string& error() const { return error_; }
    const std::string& text() const { return body_; }
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(body_.data()), body_.size()};
    }
    std::vector<std::uint8_t> CopyBytes() const { return {bytes().begin(), bytes().end()}; }
    // Moves the body out (text and bytes are empty afterwards).
    std::string TakeBody() { return std::move(body_); }
    // A response header field by case-insensitive name; empty when absent.
    std::string GetResponseHeader(const std::string& name) const;
    // For GetAssetArchive requests once done: the archive, or null (request
    // failed or the body is not a zip archive).
    std::shared_ptr<AssetArchive> assetArchive() const { return archive_; }

private:
    friend class WebRequestHub;
    friend class web::HttpTransfers;
    friend class web::LocalReads;
    friend struct web::BodyFeed;
    WebRequest(std::string url, std::string method);

    std::string url_;
    std::string method_;
    std::string requestBody_;
    std::vector<std::pair<std::string, std::string>> requestHeaders_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    BodySink sink_;
    double timeout_ = 0.0;
    WebRequestLimits limits_;
    bool wantsArchive_ = false;
    bool sent_ = false;
    bool done_ = false;
    // Written by whoever moves the body (the transfer thread for HTTP) until
    // the request is done; read by the main thread only after that, except
    // the three atomics, which progress() reads while it runs.
    bool bodyStarted_ = false;    // the first chunk of this response has come
    bool streamingBody_ = false;  // the current response goes to the sink
    std::atomic<long> responseCode_{0};
    std::string reason_;
    std::string error_;
    std::string body_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::int64_t> expected_{-1};
    std::shared_ptr<AssetArchive> archive_;
};

// Runs the transfers of one Engine (created by Engine::webRequests()):
// HTTP on a transfer thread, local reads as jobs of the next pump.
class WebRequestHub {
public:
    WebRequestHub();
    ~WebRequestHub();
    WebRequestHub(const WebRequestHub&) = delete;
    WebRequestHub& operator=(const WebRequestHub&) = delete;

    void Start(const std::shared_ptr<WebRequest>& request);
    // Runs a job at the next Pump (not at the Pump that is running, if any):
    // how local reads and archive loads complete "later, never inside the call".
    void Defer(std::function<void()> job);
    void Abort(WebRequest& request);
    // Runs the deferred jobs and finishes the transfers that have ended.
    // Never blocks.
    void Pump();
    // Sleeps up to `seconds` (to the microsecond: a short wait is never a
    // busy poll), ending early when a transfer ends or at Wake. Transfers
    // move along on their own thread meanwhile.
    void Wait(double seconds);
    // Ends a Wait early. Safe from any thread.
    void Wake();
    std::size_t activeCount() const;

private:
    std::unique_ptr<web::HttpTransfers> http_;
    std::unique_ptr<web::LocalReads> local_;
    std::vector<std::function<void()>> deferred_;
};

// Percent-encodes a text the way form bodies need it (space as "%20").
std::string EscapeURL(std::string_view text);

}  // namespace engine

#include "engine/task.h"

namespace engine {
template <typename Promise>
void WebRequest::Operation::await_suspend(std::coroutine_handle<Promise> h) {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::Condition;
    w.ready = [r = request] { return r->isDone(); };
    detail::SuspendOn(h.promise().record, h, std::move(w));
}
}  // namespace engine
