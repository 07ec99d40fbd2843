// Web requests: the request object and the hub that runs them; HTTP(S)
// transfers live in web/http_transfers, local reads in web/local_reads, and
// both hand bodies over through web/body_feed.
#include "engine/web_request.h"
#include "engine/web_form.h"

#include "engine/engine.h"
#include "engine/web/body_feed.h"
#include "engine/web/http_transfers.h"
#include "engine/web/local_reads.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

namespace engine {

namespace {

// The size test comes first because std::equal is given no end for b and would otherwise read past
// a shorter one.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::mutex& DefaultsMutex() {
    static std::mutex m;
    return m;
}

WebRequestLimits& Defaults() {
    static WebRequestLimits limits;
    return limits;
}

}  // namespace

// Works byte by byte on unsigned values, so a UTF-8 character becomes one escape per byte. A plus
// sign (0x2B) gives hex[2] and hex[11], that is "%2B".
std::string EscapeURL(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// ---- the request -------------------------------------------------------------

WebRequest::WebRequest(std::string url, std::string method)
    : url_(std::move(url)), method_(std::move(method)), limits_(DefaultLimits()) {}

WebRequestLimits WebRequest::DefaultLimits() {
    std::lock_guard lock(DefaultsMutex());
    // Returns a copy, made while the lock is still held, so a concurrent SetDefaultLimits cannot
    // leave it half old and half new.
    return Defaults();
}

void WebRequest::SetDefaultLimits(const WebRequestLimits& limits) {
    std::lock_guard lock(DefaultsMutex());
    Defaults() = limits;
}

void WebRequest::SetLimits(const WebRequestLimits& limits) {
    if (sent_) throw std::logic_error("limits set after Send");
    limits_ = limits;
}

WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    // The constructor is private, so std::make_shared cannot reach it. Send needs the shared_ptr
    // for shared_from_this.
    return std::shared_ptr<WebRequest>(new WebRequest(std::move(url), "GET"));
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body, std::string contentType) {
    auto r = std::shared_ptr<WebRequest>(new WebRequest(std::move(url), "POST"));
    r->requestBody_ = std::move(body);
    if (!contentType.empty()) r->requestHeaders_.emplace_back("Content-Type", std::move(contentType));
    return r;
}

std::shared_ptr<WebRequest> WebRequest::PostForm(std::string url,
                                                 const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [k, v] : fields) {
        // Testing the body is enough to find the first field: even an empty name and value append
        // "=", so the next field still gets its "&".
        if (!body.empty()) body.push_back('&');
        body += EscapeURL(k);
        body.push_back('=');
        body += EscapeURL(v);
    }
    return Post(std::move(url), std::move(body));
}

std::shared_ptr<WebRequest> WebRequest::PostForm(std::string url, const WebForm& form) {
    // data() and contentType() each work out the boundary; they agree because the form does not
    // change in between.
    return Post(std::move(url), form.data(), form.contentType());
}

std::shared_ptr<WebRequest> WebRequest::GetAssetArchive(std::string url) {
    auto r = Get(std::move(url));
    r->wantsArchive_ = true;
    return r;
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
    if (sent_) throw std::logic_error("request header set after Send");
    for (auto& [k, v] : requestHeaders_) {
        // Replaces the value in place and keeps the stored spelling, so "content-type" overrides
        // the "Content-Type" that Post added instead of sending the field twice.
        if (EqualsNoCase(k, name)) {
            v = value;
            return;
        }
    }
    requestHeaders_.emplace_back(name, value);
}

void WebRequest::SetBodySink(BodySink sink) {
    // For HTTP the transfer thread calls the sink, so swapping it in a running request would be a
    // data race.
    if (sent_) throw std::logic_error("body sink set after Send");
    sink_ = std::move(sink);
}

void WebRequest::SetTimeout(double seconds) { timeout_ = seconds; }

WebRequest::Operation WebRequest::Send() {
    if (sent_) throw std::logic_error("a web request can be sent only once");
    // Set before Start, so the setters that check it refuse from here on, and the request stays
    // used up even if starting throws.
    sent_ = true;
    Engine::Require().webRequests().Start(shared_from_this());
    return Operation{shared_from_this()};
}

void WebRequest::Abort() {
    // Aborting an unsent request changes nothing; it can still be sent later.
    if (done_ || !sent_) return;
    if (Engine* e = Engine::Current()) e->webRequests().Abort(*this);
}

float WebRequest::progress() const {
    if (done_) return 1.0f;
    // An unknown size (-1) and an announced size of 0 both skip the division and report 0. With 50
    // of 200 bytes the result is 0.25, and the cap holds it at 1 if more arrives than was
    // announced.
    const std::int64_t expected = expectedBytes();
    if (expected > 0)
        return std::min(1.0f,
                        static_cast<float>(static_cast<double>(downloadedBytes()) / static_cast<double>(expected)));
    return 0.0f;
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
    // The first match wins when a field was sent more than once. The list has no lock, so for HTTP
    // it must not be read before the request is done.
    for (const auto& [k, v] : responseHeaders_)
        if (EqualsNoCase(k, name)) return v;
    return {};
}

// ---- the hub -----------------------------------------------------------------

WebRequestHub::WebRequestHub()
    : http_(std::make_unique<web::HttpTransfers>()), local_(std::make_unique<web::LocalReads>()) {}

// Defaulted here because the header only forward-declares the classes behind http_ and local_, and
// unique_ptr needs them complete to delete them.
WebRequestHub::~WebRequestHub() = default;

void WebRequestHub::Start(const std::shared_ptr<WebRequest>& request) {
    if (web::LocalReads::Handles(request->url_)) Defer(web::LocalReads::ReadJob(request));
    else http_->Start(request);
}

// The queue has no lock, so this belongs on the thread that pumps. It does not end a running Wait
// either.
void WebRequestHub::Defer(std::function<void()> job) { deferred_.push_back(std::move(job)); }

void WebRequestHub::Abort(WebRequest& request) {
    if (request.done_) return;
    // A deferred local read sees done_ and does nothing.
    if (!web::LocalReads::Handles(request.url_)) http_->Abort(request);
    // These writes must follow http_->Abort: it waits until the transfer thread has let go of the
    // request, which until then may still be writing the error and body.
    request.error_ = "Request aborted";
    web::BodyFeed::DropBody(request);
    request.done_ = true;
}

void WebRequestHub::Pump() {
    // Jobs deferred during this pump wait for the next one.
    std::vector<std::function<void()>> jobs;
    // Swapping also lets a job call Defer without growing the vector that the loop is walking.
    jobs.swap(deferred_);
    for (auto& job : jobs) job();
    http_->Collect();
}

void WebRequestHub::Wait(double seconds) { http_->Wait(seconds); }

void WebRequestHub::Wake() { http_->Wake(); }

// Counts HTTP transfers only; local reads and other jobs waiting in deferred_ are not included, so
// 0 does not mean the hub has nothing left to do.
std::size_t WebRequestHub::activeCount() const { return http_->activeCount(); }

}  // namespace engine
