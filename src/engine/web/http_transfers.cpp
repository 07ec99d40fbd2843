#include "engine/web/http_transfers.h"

#include "engine/engine.h"
#include "engine/host_io.h"

#include "engine/web/body_feed.h"
#include "engine/web_request.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <string>

namespace engine::web {

namespace {

// Bodies arrive in curl's receive buffer (512 KiB here, to keep the number
// of calls low on fast links) and go to the request's body or sink: one copy
// at most.
constexpr long kReceiveBufferSize = 512 * 1024;
// The transfer thread wakes at least this often while transfers run. With
// none it waits until the main thread hands it work (curl_multi_wakeup), so
// a host whose downloads are over does not wake once a second for nothing.
constexpr int kIdlePollMs = 1000;
constexpr int kNothingToDoPollMs = 3600 * 1000;
// Slower than this over the whole stall time-out counts as stalled: a server
// that sends a byte now and then would otherwise hold a request for ever,
// while the slowest real link moves far more.
constexpr long kStallBytesPerSecond = 16;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

long Milliseconds(double seconds) { return static_cast<long>(seconds * 1000.0 + 0.5); }

CURLM* Multi(void* m) { return static_cast<CURLM*>(m); }

}  // namespace

struct HttpTransfers::Transfer {
    std::shared_ptr<WebRequest> request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // Host I/O in flight for reproducible runs (engine/host_io.h), from
    // Start until the transfer is in the ended list; the frame it started in.
    HostIo::Token io;
    std::int64_t startFrame = 0;
    // Whether the last response's header block reached its blank line: a
    // connection closed inside the headers otherwise ends "successfully".
    bool headersEnded = false;

    // Header lines of each response in turn (a redirect's, then the final one's).
    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        Transfer& t = *static_cast<Transfer*>(user);
        WebRequest& r = *t.request;
        std::string_view line(data, size * count);
        if (line == "\r\n" || line == "\n") {
            t.headersEnded = true;
        } else if (StartsWith(line, "HTTP/")) {
            t.headersEnded = false;
            r.responseHeaders_.clear();
            r.expected_.store(-1, std::memory_order_relaxed);
            r.reason_.clear();
            std::size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                r.responseCode_.store(std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10),
                                      std::memory_order_relaxed);
                if (rest.size() > 4) r.reason_ = Trim(rest.substr(4));
            }
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name = Trim(line.substr(0, colon));
            std::string value = Trim(line.substr(colon + 1));
            if (EqualsNoCase(name, "Content-Length")) {
                char* end = nullptr;
                long long n = std::strtoll(value.c_str(), &end, 10);
                if (end && *end == '\0' && n >= 0) r.expected_.store(n, std::memory_order_relaxed);
            }
            r.responseHeaders_.emplace_back(std::move(name), std::move(value));
        }
        return size * count;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        WebRequest& r = *static_cast<Transfer*>(user)->request;
        return BodyFeed::Feed(r, data, size * count) ? size * count : 0;
    }
};

HttpTransfers::HttpTransfers() {
    GlobalInit();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("cannot create the web transfer engine");
}

HttpTransfers::~HttpTransfers() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        curl_multi_wakeup(Multi(multi_));
        thread_.join();
    }
    // What is left never finishes: it ends as aborted.
    for (auto* list : {&starting_, &ended_}) {
        for (auto& t : *list) {
            Close(*t);
            if (t->request->error_.empty()) t->request->error_ = "Request aborted";
            t->request->done_ = true;
        }
        list->clear();
    }
    curl_multi_cleanup(Multi(multi_));
}

void HttpTransfers::Start(const std::shared_ptr<WebRequest>& request) {
    auto t = std::make_unique<Transfer>();
    t->request = request;
    t->io = HostIo::Begin(request->method() + " " + request->url());
    if (auto* engine = Engine::Current()) t->startFrame = engine->frameCount();
    {
        std::lock_guard lock(mutex_);
        starting_.push_back(std::move(t));
    }
    ++active_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    curl_multi_wakeup(Multi(multi_));
}

bool HttpTransfers::Abort(WebRequest& request) {
    auto takeFrom = [&](std::vector<std::unique_ptr<Transfer>>& list) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& t) { return t->request.get() == &request; });
        if (it == list.end()) return false;
        Close(**it);
        list.erase(it);
        return true;
    };
    std::unique_lock lock(mutex_);
    bool found = takeFrom(starting_) || takeFrom(ended_);
    if (!found && thread_.joinable()) {
        // Running: the transfer thread lets go of it (and of its sink).
        std::uint64_t ticket = ++abortsAsked_;
        aborting_.push_back(&request);
        curl_multi_wakeup(Multi(multi_));
        changed_.wait(lock, [&] { return abortsDone_ >= ticket; });
        found = true;
        takeFrom(ended_);  // it may have ended just before the thread saw the abort
    }
    if (found) --active_;
    return found;
}

void HttpTransfers::Collect() {
    if (active_ == 0) return;  // nothing can have ended: every frame of an idle host comes here
    std::vector<std::unique_ptr<Transfer>> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(ended_);
    }
    // In a reproducible run a transfer that started in this frame ends in
    // the next, however fast it was.
    const Engine* engine = Engine::Current();
    const bool gate = engine && HostIo::reproducible();
    std::vector<std::unique_ptr<Transfer>> later;
    for (auto& t : ended) {
        if (gate && t->startFrame >= engine->frameCount()) {
            later.push_back(std::move(t));
            continue;
        }
        --active_;
        BodyFeed::Complete(*t->request);
    }
    if (!later.empty()) {
        std::lock_guard lock(mutex_);
        ended_.insert(ended_.begin(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    }
}

void HttpTransfers::Wait(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(std::max(0.0, seconds)));
    std::unique_lock lock(mutex_);
    const std::uint64_t endings = endings_;
    changed_.wait_until(lock, deadline, [&] { return endings_ != endings || woken_; });
    woken_ = false;
}

void HttpTransfers::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

void HttpTransfers::Open(Transfer& t) {
    WebRequest& r = *t.request;
    CURL* easy = curl_easy_init();
    if (!easy) return;
    t.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, r.url_.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 32L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "virelune-engine");
    if (r.timeout_ > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, Milliseconds(r.timeout_));
    if (r.limits_.connectTimeout > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(r.limits_.connectTimeout));
    if (r.limits_.stallTimeout > 0) {
        // A server that stops, never answers, or trickles.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(r.limits_.stallTimeout + 0.5)));
    }
    if (r.method_ == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.requestBody_.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.requestBody_.size()));
        t.headers = curl_slist_append(t.headers, "Expect:");
    }
    for (const auto& [k, v] : r.requestHeaders_) {
        // No CR or LF may reach the wire: a header value cannot smuggle another header.
        std::string line = k + ": " + v;
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }), line.end());
        t.headers = curl_slist_append(t.headers, line.c_str());
    }
    if (t.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
    curl_multi_add_handle(Multi(multi_), easy);
}

void HttpTransfers::Close(Transfer& t) {
    if (t.easy) {
        curl_multi_remove_handle(Multi(multi_), t.easy);
        curl_easy_cleanup(t.easy);
        t.easy = nullptr;
    }
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
}

void HttpTransfers::Finish(Transfer& t, int code) {
    WebRequest& r = *t.request;
    const auto result = static_cast<CURLcode>(code);
    long status = 0;
    if (t.easy) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status) r.responseCode_.store(status, std::memory_order_relaxed);
    if (!t.easy) {
        r.error_ = "Cannot create a transfer";
    } else if (result == CURLE_WRITE_ERROR && !r.error_.empty()) {
        // The feed's own reason (the sink refused, the body passed its limit).
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        double total = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME, &total);
        if (connected == 0 && r.limits_.connectTimeout > 0)
            r.error_ = fmt::format("Connect time-out: no connection within {:g} s", r.limits_.connectTimeout);
        else if (r.timeout_ > 0 && total + 0.05 >= r.timeout_)
            r.error_ = fmt::format("Time-out: the request took longer than {:g} s", r.timeout_);
        else
            r.error_ = fmt::format("Stall time-out: less than {} bytes a second for {:g} s", kStallBytesPerSecond,
                                   r.limits_.stallTimeout);
    } else if (result != CURLE_OK) {
        r.error_ = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(result));
    } else if (!t.headersEnded) {
        r.error_ = "The connection closed inside the response's headers";
    } else if (r.responseCode_.load(std::memory_order_relaxed) >= 400) {
        r.error_ = StatusError(r.responseCode_.load(std::memory_order_relaxed), r.reason_);
    }
    if (!t.easy || result != CURLE_OK || !t.headersEnded) BodyFeed::DropBody(r);
    Close(t);
}

void HttpTransfers::Run() {
    std::vector<std::unique_ptr<Transfer>> running;
    for (;;) {
        std::vector<std::unique_ptr<Transfer>> adds;
        std::vector<WebRequest*> aborts;
        std::uint64_t ticket;
        {
            std::lock_guard lock(mutex_);
            if (stop_) break;
            adds.swap(starting_);
            aborts.swap(aborting_);
            ticket = abortsAsked_;
        }
        std::vector<std::unique_ptr<Transfer>> ended;
        for (auto& t : adds) {
            Open(*t);
            if (!t->easy) {
                Finish(*t, CURLE_FAILED_INIT);
                ended.push_back(std::move(t));
            } else {
                running.push_back(std::move(t));
            }
        }
        if (!aborts.empty()) {
            for (WebRequest* r : aborts) {
                auto it =
                    std::find_if(running.begin(), running.end(), [&](const auto& t) { return t->request.get() == r; });
                if (it == running.end()) continue;
                Close(**it);
                running.erase(it);
            }
            {
                std::lock_guard lock(mutex_);
                abortsDone_ = ticket;
            }
            changed_.notify_all();
        }
        int still = 0;
        curl_multi_perform(Multi(multi_), &still);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(Multi(multi_), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = std::find_if(running.begin(), running.end(),
                                   [&](const auto& t) { return t->easy == msg->easy_handle; });
            if (it == running.end()) continue;
            Finish(**it, msg->data.result);
            ended.push_back(std::move(*it));
            running.erase(it);
        }
        if (!ended.empty()) {
            {
                std::lock_guard lock(mutex_);
                for (auto& t : ended) {
                    t->io.reset();  // its result is where the main thread collects it
                    ended_.push_back(std::move(t));
                }
                endings_ += 1;
            }
            changed_.notify_all();
        }
        curl_multi_poll(Multi(multi_), nullptr, 0, running.empty() ? kNothingToDoPollMs : kIdlePollMs, nullptr);
    }
    // Stopping: whatever still runs ends as aborted.
    std::lock_guard lock(mutex_);
    for (auto& t : running) {
        Close(*t);
        t->request->error_ = "Request aborted";
        ended_.push_back(std::move(t));
    }
}

}  // namespace engine::web
