// Web requests: libcurl's multi interface for HTTP(S), plain reads for
// file:// and jar:file:// locations.
//
// Design note: the hub never blocks a frame. Pump() moves every transfer
// along with one curl_multi_perform and finishes those curl reports done;
// between frames, Wait() polls the sockets so bodies keep arriving while the
// loop paces itself. Only Pump() marks a request done, and it runs no sooner
// than the frame after Send(): that gives "never completed inside the call
// that sent it" for free, for local reads too (they are deferred jobs).
//
// Bodies arrive in curl's receive buffer (512 KiB here, to keep the number of
// calls low on fast links) and are either appended to the request's body or
// handed straight to its sink: one copy at most.
#include "engine/web_request.h"
#include "engine/web_form.h"

#include "engine/asset_archive.h"
#include "engine/engine.h"
#include "engine/log.h"

#include <curl/curl.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace engine {

namespace {

constexpr long kReceiveBufferSize = 512 * 1024;
constexpr std::size_t kMaxReserve = 64u << 20;  // never trust a huge Content-Length for a reservation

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

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

const char* ReasonPhrase(long code) {
    switch (code) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

std::string Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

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

WebRequest::WebRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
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
        if (!body.empty()) body.push_back('&');
        body += EscapeURL(k);
        body.push_back('=');
        body += EscapeURL(v);
    }
    return Post(std::move(url), std::move(body));
}

std::shared_ptr<WebRequest> WebRequest::PostForm(std::string url, const WebForm& form) {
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
        if (EqualsNoCase(k, name)) {
            v = value;
            return;
        }
    }
    requestHeaders_.emplace_back(name, value);
}

void WebRequest::SetBodySink(BodySink sink) {
    if (sent_) throw std::logic_error("body sink set after Send");
    sink_ = std::move(sink);
}

void WebRequest::SetTimeout(double seconds) {
    timeout_ = seconds;
}

WebRequest::Operation WebRequest::Send() {
    if (sent_) throw std::logic_error("a web request can be sent only once");
    sent_ = true;
    Engine::Require().webRequests().Start(shared_from_this());
    return Operation{shared_from_this()};
}

void WebRequest::Abort() {
    if (done_ || !sent_) return;
    if (Engine* e = Engine::Current()) e->webRequests().Abort(*this);
}

float WebRequest::progress() const {
    if (done_) return 1.0f;
    if (expected_ > 0) return std::min(1.0f, static_cast<float>(static_cast<double>(received_) / static_cast<double>(expected_)));
    return 0.0f;
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
    for (const auto& [k, v] : responseHeaders_)
        if (EqualsNoCase(k, name)) return v;
    return {};
}

// ---- the hub -----------------------------------------------------------------

namespace {

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::shared_ptr<WebRequest> request;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
};

}  // namespace

struct WebRequestHub::Impl {
    CURLM* multi = nullptr;
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<std::function<void()>> deferred;

    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnBody(char* data, size_t size, size_t count, void* user);
    void Finish(Transfer& t, CURLcode result);
    void Remove(Transfer& t);
};

// Header lines of each response in turn (a redirect's, then the final one's).
size_t WebRequestHub::Impl::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    WebRequest& r = *t.request;
    std::string_view line(data, size * count);
    if (StartsWith(line, "HTTP/")) {
        r.responseHeaders_.clear();
        r.expected_ = -1;
        r.reason_.clear();
        std::size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            r.responseCode_ = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            if (rest.size() > 4) r.reason_ = Trim(rest.substr(4));
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name = Trim(line.substr(0, colon));
        std::string value = Trim(line.substr(colon + 1));
        if (EqualsNoCase(name, "Content-Length")) {
            char* end = nullptr;
            long long n = std::strtoll(value.c_str(), &end, 10);
            if (end && *end == '\0' && n >= 0) r.expected_ = n;
        }
        r.responseHeaders_.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
}

size_t WebRequestHub::Impl::OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    WebRequest& r = *t.request;
    std::size_t n = size * count;
    if (r.received_ == 0) {
        // The first chunk decides where this response's body goes.
        r.streamingBody_ = r.sink_ && r.responseCode_ < 400;
        if (!r.streamingBody_ && r.expected_ > 0)
            r.body_.reserve(std::min<std::size_t>(static_cast<std::size_t>(r.expected_), kMaxReserve));
    }
    r.received_ += n;
    if (r.streamingBody_) {
        if (!r.sink_(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) return 0;
    } else {
        r.body_.append(data, n);
    }
    return n;
}

void WebRequestHub::Impl::Remove(Transfer& t) {
    curl_multi_remove_handle(multi, t.easy);
    curl_easy_cleanup(t.easy);
    curl_slist_free_all(t.headers);
    t.easy = nullptr;
    t.headers = nullptr;
}

void WebRequestHub::Impl::Finish(Transfer& t, CURLcode result) {
    WebRequest& r = *t.request;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code) r.responseCode_ = code;
    if (result != CURLE_OK) {
        r.error_ = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(result));
        if (result == CURLE_WRITE_ERROR && r.streamingBody_) r.error_ = "The body sink refused the data";
        // Part of a body is no body: a caller that takes the text as the
        // answer (an update script) must not act on half of it.
        std::string().swap(r.body_);
    } else if (r.responseCode_ >= 400) {
        const char* reason = ReasonPhrase(r.responseCode_);
        r.error_ = std::to_string(r.responseCode_) + " " + (reason ? reason : r.reason_);
        if (!reason && r.reason_.empty()) r.error_.pop_back();
    }
    Remove(t);
    if (r.wantsArchive_ && r.error_.empty()) r.archive_ = AssetArchive::LoadFromMemory(std::move(r.body_));
    r.transfer_ = nullptr;
    r.done_ = true;
}

WebRequestHub::WebRequestHub() : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->multi = curl_multi_init();
    if (!impl_->multi) throw std::runtime_error("cannot create the web transfer engine");
}

WebRequestHub::~WebRequestHub() {
    for (auto& t : impl_->transfers) {
        if (!t->easy) continue;
        t->request->error_ = "Request aborted";
        t->request->transfer_ = nullptr;
        t->request->done_ = true;
        impl_->Remove(*t);
    }
    curl_multi_cleanup(impl_->multi);
}

void WebRequestHub::Defer(std::function<void()> job) {
    impl_->deferred.push_back(std::move(job));
}

namespace {

// Reads a local file; with a sink, in large chunks to the sink.
void ReadLocalFile(WebRequest& r, const std::string& path, std::string& body, std::string& error, long& code,
                   const WebRequest::BodySink& sink, std::uint64_t& received) {
    // A NUL byte (also "%00" decoded) would make the system read another file.
    if (path.find('\0') != std::string::npos) {
        error = "Cannot read file: " + path;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(path, ec)) {
        error = "Cannot read file: " + path;
        return;
    }
    code = 200;
    if (sink) {
        std::vector<char> buffer(1 << 20);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            received += static_cast<std::uint64_t>(got);
            if (!sink(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                                    static_cast<std::size_t>(got)))) {
                error = "The body sink refused the data";
                return;
            }
        }
    } else {
        in.seekg(0, std::ios::end);
        auto size = in.tellg();
        in.seekg(0, std::ios::beg);
        if (size > 0) {
            body.resize(static_cast<std::size_t>(size));
            in.read(body.data(), size);
            body.resize(static_cast<std::size_t>(in.gcount()));
        }
        received = body.size();
    }
    if (in.bad()) {
        error = "Cannot read file: " + path;
        std::string().swap(body);
    }
    (void)r;
}

// "file:///a/b" -> "/a/b" (percent-decoded; "localhost" as host accepted).
std::string FilePathOf(std::string_view url) {
    std::string_view rest = url.substr(std::strlen("file://"));
    if (StartsWith(rest, "localhost/")) rest.remove_prefix(std::strlen("localhost"));
    return PercentDecode(rest);
}

}  // namespace

void WebRequestHub::Start(const std::shared_ptr<WebRequest>& request) {
    WebRequest& r = *request;
    const std::string& url = r.url_;
    if (StartsWith(url, "jar:file://")) {
        Defer([request] {
            WebRequest& r = *request;
            if (r.done_) return;
            std::string_view rest = std::string_view(r.url_).substr(std::strlen("jar:file://"));
            std::size_t bang = rest.find("!/");
            if (bang == std::string_view::npos) {
                r.error_ = "Malformed jar location: " + r.url_;
            } else {
                std::string zipPath = PercentDecode(rest.substr(0, bang));
                std::string entry = PercentDecode(rest.substr(bang + 2));
                int code = 0;
                zip_t* zip = zipPath.find('\0') == std::string::npos && entry.find('\0') == std::string::npos
                                 ? zip_open(zipPath.c_str(), ZIP_RDONLY, &code)
                                 : nullptr;
                if (!zip) {
                    r.error_ = "Cannot open package: " + zipPath;
                } else {
                    zip_file_t* file = zip_fopen(zip, entry.c_str(), 0);
                    if (!file) {
                        r.error_ = "No entry " + entry + " in package " + zipPath;
                    } else {
                        r.responseCode_ = 200;
                        std::vector<char> buffer(1 << 20);
                        zip_int64_t got;
                        while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) {
                            r.received_ += static_cast<std::uint64_t>(got);
                            if (r.sink_) {
                                if (!r.sink_(std::span<const std::uint8_t>(
                                        reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)))) {
                                    r.error_ = "The body sink refused the data";
                                    break;
                                }
                            } else {
                                r.body_.append(buffer.data(), static_cast<std::size_t>(got));
                            }
                        }
                        if (got < 0) {
                            r.error_ = "Cannot read entry " + entry + " in package " + zipPath;
                            std::string().swap(r.body_);
                        }
                        zip_fclose(file);
                    }
                    zip_discard(zip);
                }
            }
            if (r.wantsArchive_ && r.error_.empty()) r.archive_ = AssetArchive::LoadFromMemory(std::move(r.body_));
            r.done_ = true;
        });
        return;
    }
    if (StartsWith(url, "file://")) {
        Defer([request] {
            WebRequest& r = *request;
            if (r.done_) return;
            std::string path = FilePathOf(r.url_);
            // "+" stands for a space in escaped locations; a file that really
            // has "+" in its name is found first.
            std::error_code ec;
            if (path.find('+') != std::string::npos && !std::filesystem::exists(path, ec)) {
                std::string spaced = path;
                std::replace(spaced.begin(), spaced.end(), '+', ' ');
                if (std::filesystem::exists(spaced, ec)) path = spaced;
            }
            ReadLocalFile(r, path, r.body_, r.error_, r.responseCode_, r.sink_, r.received_);
            if (r.wantsArchive_ && r.error_.empty()) r.archive_ = AssetArchive::LoadFromMemory(std::move(r.body_));
            r.done_ = true;
        });
        return;
    }

    auto t = std::make_unique<Transfer>();
    t->request = request;
    CURL* easy = curl_easy_init();
    if (!easy) {
        Defer([request] {
            request->error_ = "Cannot create a transfer";
            request->done_ = true;
        });
        return;
    }
    t->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 32L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "virelune-engine");
    if (r.timeout_ > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout_ * 1000));
    if (r.method_ == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.requestBody_.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.requestBody_.size()));
        t->headers = curl_slist_append(t->headers, "Expect:");
    }
    for (const auto& [k, v] : r.requestHeaders_) {
        // No CR or LF may reach the wire: a header value cannot smuggle another header.
        std::string line = k + ": " + v;
        line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }), line.end());
        t->headers = curl_slist_append(t->headers, line.c_str());
    }
    if (t->headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers);
    r.transfer_ = t.get();
    curl_multi_add_handle(impl_->multi, easy);
    impl_->transfers.push_back(std::move(t));
}

void WebRequestHub::Abort(WebRequest& request) {
    if (request.done_) return;
    for (auto& t : impl_->transfers) {
        if (t->easy && t->request.get() == &request) {
            impl_->Remove(*t);
            request.transfer_ = nullptr;
            break;
        }
    }
    request.error_ = "Request aborted";
    request.done_ = true;  // a deferred local read sees this and does nothing
}

void WebRequestHub::Pump() {
    // Jobs deferred during this pump wait for the next one.
    std::vector<std::function<void()>> jobs;
    jobs.swap(impl_->deferred);
    for (auto& job : jobs) job();

    if (!impl_->transfers.empty()) {
        int running = 0;
        curl_multi_perform(impl_->multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            for (auto& t : impl_->transfers) {
                if (t->easy == msg->easy_handle) {
                    impl_->Finish(*t, msg->data.result);
                    break;
                }
            }
        }
    }
    // Forget finished and aborted transfers.
    auto& list = impl_->transfers;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& t) { return t->easy == nullptr; }), list.end());
}

void WebRequestHub::Wait(double seconds) {
    int ms = static_cast<int>(std::max(0.0, seconds) * 1000.0);
    curl_multi_poll(impl_->multi, nullptr, 0, ms, nullptr);
    if (!impl_->transfers.empty()) {
        int running = 0;
        curl_multi_perform(impl_->multi, &running);
    }
}

void WebRequestHub::Wake() {
    curl_multi_wakeup(impl_->multi);
}

std::size_t WebRequestHub::activeCount() const {
    return static_cast<std::size_t>(std::count_if(impl_->transfers.begin(), impl_->transfers.end(),
                                                  [](const auto& t) { return t->easy != nullptr; }));
}

}  // namespace engine
