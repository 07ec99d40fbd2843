// A loopback HTTP server that produces the body of GET /big as it sends it,
// `size` bytes repeating one 2 MiB pattern, so serving costs the download
// next to nothing.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace harness {

class BodyServer {
public:
    // `fill` gives the pattern's byte at each offset.
    template <class Fill>
    BodyServer(std::uint64_t size, Fill fill) : pattern_(2u << 20) {
        for (std::size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = fill(i);
        server_.Get("/big", [this, size](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(size, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         std::size_t start = offset % pattern_.size();
                                         return sink.write(pattern_.data() + start,
                                                           std::min(length, pattern_.size() - start));
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~BodyServer() {
        server_.stop();
        thread_.join();
    }
    BodyServer(const BodyServer&) = delete;
    BodyServer& operator=(const BodyServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

private:
    std::vector<char> pattern_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace harness
