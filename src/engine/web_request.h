// Web requests (the engine's UnityWebRequest): GET and POST over HTTP(S),
// and local reads of file:// and jar:file://<zip path>!/<entry> locations.
//
//   auto request = engine::WebRequest::Get(url);
//   co_await request->Send();            // inside a task
//   if (request->error().empty()) use(request->text());
//
// HTTP goes through libcurl's multi interface, pumped by the player loop
// (stage 5 of the frame order in engine.h) and between frames; nothing ever
// blocks a frame, and a request is never done inside the call that sent it:
// at the earliest it is done at the next pump. Local reads also complete at
// the next pump. Main thread only.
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
// the sink chunk by chunk as it arrives (on the main thread, during a pump or
// a pacing wait) instead of being kept: text and bytes stay empty. An error
// status body is kept as usual, so its text can still be read. A sink that
// returns false aborts the transfer with an error.
#pragma once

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

    // Before Send: header fields (a later value for the same name replaces
    // the earlier), body sink, timeout in seconds (0: none).
    void SetRequestHeader(const std::string& name, const std::string& value);
    void SetBodySink(BodySink sink);
    void SetTimeout(double seconds);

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
    std::uint64_t downloadedBytes() const { return received_; }
    // The body size announced by the server, or -1.
    std::int64_t expectedBytes() const { return expected_; }
    long responseCode() const { return responseCode_; }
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
    WebRequest(std::string url, std::string method);

    std::string url_;
    std::string method_;
    std::string requestBody_;
    std::vector<std::pair<std::string, std::string>> requestHeaders_;
    std::vector<std::pair<std::string, std::string>> responseHeaders_;
    BodySink sink_;
    double timeout_ = 0.0;
    bool wantsArchive_ = false;
    bool sent_ = false;
    bool done_ = false;
    bool streamingBody_ = false;  // the current response goes to the sink
    long responseCode_ = 0;
    std::string reason_;
    std::string error_;
    std::string body_;
    std::uint64_t received_ = 0;
    std::int64_t expected_ = -1;
    std::shared_ptr<AssetArchive> archive_;
    void* transfer_ = nullptr;  // the hub's per-transfer state while running
};

// Runs the transfers of one Engine (created by Engine::webRequests()).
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
    // Moves every transfer along without blocking; finishes those that ended.
    void Pump();
    // Waits up to `seconds` for transfer activity (or Wake), moving
    // transfers along meanwhile (not finishing them: that is Pump's).
    void Wait(double seconds);
    // Ends a Wait early. Safe from any thread.
    void Wake();
    std::size_t activeCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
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
