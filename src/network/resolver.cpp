/*
 * Turns host names into address lists, by system lookup or from a fixed table, and hands the
 * outcome to a handler through the shared network pool. Neither resolver calls the handler from
 * inside AsyncResolve, so the caller may hold a lock that the handler takes as well.
 */
#include "network/resolver.h"

#include <algorithm>

#include <asio/error.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "network/network_pool.h"

namespace network {

namespace {

class SystemResolver : public Resolver {
public:
    void AsyncResolve(const std::string& host, Handler handler) override {
        auto resolver = std::make_shared<asio::ip::tcp::resolver>(NetworkPool::Context());
        // The handler's copy of `resolver` keeps the object alive until the lookup reports;
        // destroying it earlier would cancel the lookup. The empty service name is enough because
        // only addresses are kept, not ports.
        resolver->async_resolve(
            host, std::string(),
            [resolver, handler = std::move(handler)](const std::error_code& ec,
                                                     asio::ip::tcp::resolver::results_type results) {
                std::vector<asio::ip::address> addresses;
                if (!ec) {
                    for (const auto& entry : results) {
                        auto address = entry.endpoint().address();
                        // The same address can come once per socket type.
                        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                            addresses.push_back(address);
                    }
                }
                handler(ec, std::move(addresses));
            });
    }
};

}  // namespace

std::shared_ptr<Resolver> Resolver::System() {
    static std::shared_ptr<Resolver> system = std::make_shared<SystemResolver>();
    return system;
}

void StaticResolver::Add(const std::string& host, std::vector<asio::ip::address> addresses) {
    table_.emplace_back(host, std::move(addresses));
}

void StaticResolver::AsyncResolve(const std::string& host, Handler handler) {
    std::error_code ec = asio::error::host_not_found;
    std::vector<asio::ip::address> addresses;
    // Names match exactly, case included, and the first match wins: adding a host twice leaves its
    // first list in force.
    for (const auto& [name, list] : table_) {
        if (name == host) {
            ec.clear();
            addresses = list;
            break;
        }
    }
    // Posted even though the answer is already known, so callers meet the same timing as with the
    // system lookup.
    asio::post(NetworkPool::Context(), [handler = std::move(handler), ec, addresses = std::move(addresses)]() mutable {
        handler(ec, std::move(addresses));
    });
}

}  // namespace network
