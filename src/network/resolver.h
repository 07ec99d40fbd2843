// Name resolution behind the socket client, replaceable so that tests can
// hand out chosen address lists without touching the system's host files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>

namespace network {

class Resolver {
public:
    // Called once, on a pool thread, with the addresses in the resolver's
    // order or with the failure.
    using Handler = std::function<void(std::error_code, std::vector<asio::ip::address>)>;

    virtual ~Resolver() = default;

    // Starts resolving `host`. Throws when the resolution cannot be started.
    virtual void AsyncResolve(const std::string& host, Handler handler) = 0;

    // The system's resolver (getaddrinfo), on the shared pool.
    static std::shared_ptr<Resolver> System();
};

// A resolver with a fixed table, for tests and tools: a name in the table
// resolves to its addresses (an empty list included), any other name fails
// as an unknown host. Completions run on the shared pool.
class StaticResolver : public Resolver {
public:
    void Add(const std::string& host, std::vector<asio::ip::address> addresses);
    void AsyncResolve(const std::string& host, Handler handler) override;

private:
    std::vector<std::pair<std::string, std::vector<asio::ip::address>>> table_;
};

}  // namespace network
