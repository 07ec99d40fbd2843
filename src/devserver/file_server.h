// The development server's HTTP side: serves a folder over HTTP/1.1 on
// loopback, GET and HEAD only, with keep-alive. Every connection is served
// by one I/O thread without blocking, so an idle keep-alive connection costs
// a socket and a timer, never a worker: a thousand clients checking for
// updates and downloading at once are served side by side.
//
// A request names a file under the root ("/a/b.txt" is <root>/a/b.txt, a
// folder its index.html); a path that leaves the root is refused. Each
// answered request is logged as "http GET /a/b.txt -> 200".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace devserver {

class FileServer {
public:
    using LogLine = std::function<void(const std::string&)>;

    // Listens on 127.0.0.1:port (0 picks a free port). Throws on failure.
    FileServer(std::filesystem::path root, uint16_t port, LogLine log);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    uint16_t port() const;
    // Serves on a thread of its own until Stop or destruction.
    void Start();
    void Stop();

    // What a request path maps to under `root`: empty when it is malformed
    // or leaves the root.
    static std::filesystem::path Resolve(const std::filesystem::path& root, const std::string& target);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
