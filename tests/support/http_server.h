// A loopback HTTP server for tests (cpp-httplib), on an ephemeral port of
// 127.0.0.1, serving in a thread of its own. Register routes, then request
// url("/path"). Routes may be added while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace support {

struct Routes;

// What the server saw of one request.
struct SeenRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;    // names as sent
    std::string Header(const std::string& name) const;  // case-insensitive; empty when absent
};

class HttpServer {
public:
    HttpServer();   // starts listening
    ~HttpServer();  // stops and joins
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;

    // GET (and POST) answers with a fixed body and status.
    void Serve(const std::string& path, std::string body, int status = 200, std::string contentType = "text/plain");
    // The content of a file, read at each request.
    void ServeFile(const std::string& path, std::string filePath);
    // A body sent in chunks of `chunkSize` with a pause of `delayMs` before each.
    void ServeSlow(const std::string& path, std::string body, std::size_t chunkSize, int delayMs);
    // Announces `declaredLength` bytes, sends the first `sentBytes` of them,
    // then drops the connection.
    void ServeCut(const std::string& path, std::size_t declaredLength, std::size_t sentBytes);
    // `size` bytes of GeneratedByte(i), produced as they are sent (for large
    // bodies without holding them), with a Content-Length.
    void ServeGenerated(const std::string& path, std::uint64_t size);
    // POST: answers 200 with the request body as the body, and the request's
    // Content-Type copied into "X-Echo-Content-Type".
    void ServeEcho(const std::string& path);

    // Answers 302 with a Location header pointing at `target` (a path or URL).
    void ServeRedirect(const std::string& path, std::string target);

    // Requests seen so far, in order.
    std::vector<SeenRequest> requests() const;
    std::size_t requestCount(const std::string& path) const;

    // The byte at offset i of a generated body.
    static std::uint8_t GeneratedByte(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); }

private:
    void Record(const SeenRequest& seen);

    std::shared_ptr<Routes> routes_;
    std::unique_ptr<httplib::Server> server_;
    std::thread* thread_ = nullptr;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// A loopback port with nothing listening on it (for "connection refused").
int UnusedPort();

}  // namespace support
