/*
 * Runs an httplib server on its own thread and answers from a route table that can change
 * meanwhile. One catch-all handler records each GET or POST it gets, looks the path up, and runs
 * the stored function. The Serve functions only store such functions, and those with long bodies
 * install a content provider that httplib calls repeatedly with the next offset. Two locks are
 * used: one for the route table, one for the list of seen requests.
 */
#include "support/http_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

namespace support {

namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// GeneratedByte depends on the low 21 bits of the offset only, so one period
// of 2 MiB covers any body.
const std::vector<std::uint8_t>& GeneratedPeriod() {
    // Built on first use and shared by all servers; initialization of a local static is
    // thread-safe, so concurrent requests may arrive here first. Offset 2097152 gives the same
    // byte as offset 0, because the product's bits that are kept (13 to 20) are unchanged.
    static const std::vector<std::uint8_t> period = [] {
        std::vector<std::uint8_t> p(1u << 21);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = HttpServer::GeneratedByte(i);
        return p;
    }();
    return period;
}

}  // namespace

// The routes live here rather than in httplib's tables, so they can be added
// while the server runs.
struct Routes {
    // Guards byPath, which the test thread writes while server threads read it.
    std::mutex mutex;
    std::map<std::string, Handler> byPath;
};

// Sizes are compared first because std::equal with three iterators would read past a shorter name.
// With repeated headers, the first match in the map's order is returned.
std::string SeenRequest::Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(),
                                                  [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return v;
    }
    return {};
}

HttpServer::HttpServer() : routes_(std::make_shared<Routes>()), server_(std::make_unique<httplib::Server>()) {
    // The handler holds its own reference to the table, so the table lives as long as the handler
    // does.
    auto routes = routes_;
    auto handle = [this, routes](const httplib::Request& req, httplib::Response& res) {
        SeenRequest seen{req.method, req.path, req.body, {}};
        for (const auto& [k, v] : req.headers) seen.headers.emplace(k, v);
        // Recorded before the lookup, so requests answered with 404 are counted too.
        Record(seen);
        Handler h;
        {
            // The function is copied out under the lock and called after its release, so a slow
            // route does not block other requests or the adding of routes.
            std::lock_guard lock(routes->mutex);
            auto it = routes->byPath.find(req.path);
            if (it != routes->byPath.end()) h = it->second;
        }
        if (!h) {
            res.status = 404;
            res.set_content("no such route", "text/plain");
            return;
        }
        h(req, res);
    };
    // Both methods share one handler, so a route answers GET and POST alike.
    server_->Get("/.*", handle);
    server_->Post("/.*", handle);
    // A short keep-alive wait, so stopping never waits long for idle clients.
    server_->set_keep_alive_timeout(1);
    // Binding happens before the thread starts, so the port is known, and url() usable, once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test HTTP server");
    // listen_after_bind blocks until the server is stopped, hence the thread. The wait that
    // follows keeps the destructor from calling stop() before the server is running.
    thread_ = new std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
    // Must precede the join, which waits for the listening loop to end. Joining here also means
    // the thread is finished before the members it uses are destroyed.
    server_->stop();
    if (thread_) {
        thread_->join();
        delete thread_;
    }
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Serve(const std::string& path, std::string body, int status, std::string contentType) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    // Serving a path again replaces its route; a request that already copied the old function
    // still finishes with it.
    routes->byPath[path] = [body = std::move(body), status, contentType = std::move(contentType)](
                               const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    };
}

void HttpServer::ServeFile(const std::string& path, std::string filePath) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    routes->byPath[path] = [filePath = std::move(filePath)](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(filePath, std::ios::binary);
        if (!in) {
            // A file that cannot be opened gives a 404 with an empty body, unlike the "no such
            // route" text of an unknown path.
            res.status = 404;
            return;
        }
        std::ostringstream s;
        s << in.rdbuf();
        res.set_content(s.str(), "application/octet-stream");
    };
}

void HttpServer::ServeSlow(const std::string& path, std::string body, std::size_t chunkSize, int delayMs) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    // The provider runs after the route function has returned, so it shares ownership of the body
    // instead of referring to it.
    auto shared = std::make_shared<std::string>(std::move(body));
    routes->byPath[path] = [shared, chunkSize, delayMs](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            shared->size(), "application/octet-stream",
            [shared, chunkSize, delayMs](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                // A 10-byte body with chunkSize 4 goes out as 4, 4 and 2 bytes, with three pauses.
                // chunkSize must be above zero, or the offset would not advance.
                std::size_t n = std::min({chunkSize, length, shared->size() - offset});
                return sink.write(shared->data() + offset, n);
            });
    };
}

void HttpServer::ServeCut(const std::string& path, std::size_t declaredLength, std::size_t sentBytes) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    routes->byPath[path] = [declaredLength, sentBytes](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(declaredLength, "application/octet-stream",
                                 [sentBytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     // With 1000 bytes declared and 400 sent, the first call
                                     // writes 400 and the second, at offset 400, returns false, so
                                     // the client gets less than the Content-Length promised.
                                     if (offset >= sentBytes) return false;  // drops the connection
                                     const auto& period = GeneratedPeriod();
                                     std::size_t n = std::min(length, sentBytes - offset);
                                     std::size_t start = offset % period.size();
                                     // A single write cannot run past the end of the period; the
                                     // next call resumes at its start.
                                     n = std::min(n, period.size() - start);
                                     return sink.write(reinterpret_cast<const char*>(period.data() + start), n);
                                 });
    };
}

void HttpServer::ServeGenerated(const std::string& path, std::uint64_t size) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    routes->byPath[path] = [size](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                                 [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const auto& period = GeneratedPeriod();
                                     // No state is kept between calls, as the offset alone decides
                                     // the bytes. A 3 MiB body takes one write of 2 MiB, then one
                                     // of 1 MiB starting again at index 0.
                                     std::size_t start = offset % period.size();
                                     std::size_t n = std::min(length, period.size() - start);
                                     return sink.write(reinterpret_cast<const char*>(period.data() + start), n);
                                 });
    };
}

void HttpServer::ServeEcho(const std::string& path) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    routes->byPath[path] = [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Echo-Content-Type", req.get_header_value("Content-Type"));
        // Lets a test tell which method arrived, since the route answers both.
        res.set_header("X-Echo-Method", req.method);
        res.set_content(req.body, "application/octet-stream");
    };
}

void HttpServer::ServeRedirect(const std::string& path, std::string target) {
    auto& routes = routes_;
    std::lock_guard lock(routes->mutex);
    routes->byPath[path] = [target = std::move(target)](const httplib::Request&, httplib::Response& res) {
        // A target on this server needs a route of its own, and following it is recorded as a
        // second request.
        res.set_redirect(target);
    };
}

void HttpServer::Record(const SeenRequest& seen) {
    std::lock_guard lock(mutex_);
    seen_.push_back(seen);
}

std::vector<SeenRequest> HttpServer::requests() const {
    // Returns a copy made under the lock, so the caller can read it while more requests come in.
    std::lock_guard lock(mutex_);
    return seen_;
}

std::size_t HttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    // Matches the path exactly; httplib keeps the query string out of it.
    return static_cast<std::size_t>(
        std::count_if(seen_.begin(), seen_.end(), [&](const SeenRequest& s) { return s.path == path; }));
}

int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back. The socket
    // never listens and is closed before returning, so the port is not reserved for the caller.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace support
