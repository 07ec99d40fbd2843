// One io_context on one thread. The accepted client's socket, its read buffer
// and its write queue belong to that thread; Send and CloseClient post to it.
// A message that is not JSON is answered with an error response and the
// connection goes on; broken framing closes the connection, since nothing
// after it can be read as messages again.
#include "debugger/dap_server.h"

#include <asio.hpp>

#include <fmt/format.h>

#include <stdexcept>

#include "debugger/dap_wire.h"
#include "engine/log.h"

namespace debugger {

// Control runs as a ring of handlers: Accept gives a socket to Welcome, Welcome starts Read, and
// Read starts itself again until Drop. A handler that outlives its client notices by comparing the
// socket it captured with client.
struct DapServer::Impl {
    explicit Impl(DapServer& owner) : owner(owner) {}

    DapServer& owner;
    asio::io_context io;
    // Keeps io.run() from returning while no handler is outstanding.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::ip::tcp::acceptor acceptor{io};
    // The rest belongs to the io thread.
    std::shared_ptr<asio::ip::tcp::socket> client;
    DapReader reader;
    std::array<char, 16384> buffer{};
    std::deque<std::string> writes;  // the front one is being written
    std::string peer;
    // Messages handed to Send and not yet written or dropped (any thread).
    std::atomic<std::size_t> unwritten{0};
    std::mutex flushMutex;
    std::condition_variable flushed;

    void Accept() {
        acceptor.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) Welcome(std::move(socket));
            Accept();
        });
    }

    void Welcome(asio::ip::tcp::socket socket) {
        asio::error_code e;
        const auto remote = socket.remote_endpoint(e);
        const std::string who = e ? "?" : fmt::format("{}:{}", remote.address().to_string(), remote.port());
        if (client) {
            engine::LogWarning(fmt::format("debugger: turned away a second client from {}: one client at a time", who));
            socket.close(e);
            return;
        }
        socket.set_option(asio::ip::tcp::no_delay(true), e);
        client = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
        // Bytes of a half message from the client before must not be joined to this one's first
        // bytes, and a reader that broke stays broken until it is replaced.
        reader = DapReader();
        peer = who;
        engine::LogInfo("debugger: a client connected from " + who);
        owner.Push({Incoming::Kind::Connected, {}, {}});
        Read(client);
    }

    void Read(const std::shared_ptr<asio::ip::tcp::socket>& socket) {
        socket->async_read_some(asio::buffer(buffer), [this, socket](asio::error_code ec, std::size_t n) {
            // The captured pointer keeps the old socket's address in use, so the socket of a newer
            // client can never compare equal to it.
            if (socket != client) return;  // closed meanwhile
            if (ec) {
                Drop(
                    fmt::format("the client {} left{}", peer, ec == asio::error::eof ? "" : " (" + ec.message() + ")"));
                return;
            }
            reader.Feed(std::string_view(buffer.data(), n));
            // One read can bring several messages or a part of one; the loop ends when the rest
            // has to wait for more bytes.
            while (auto body = reader.Next()) {
                nlohmann::json message = nlohmann::json::parse(*body, nullptr, false);
                if (message.is_discarded() || !message.is_object()) {
                    engine::LogWarning(
                        "debugger: a message from the client is not a JSON object; answered with an error");
                    owner.Send({{"type", "response"},
                                {"seq", 0},
                                {"request_seq", 0},
                                {"command", ""},
                                {"success", false},
                                {"message", "the message is not a JSON object"}});
                    continue;
                }
                // Called before the next line, which moves the message away.
                if (owner.arrival_) owner.arrival_(message);
                owner.Push({Incoming::Kind::Message, std::move(message), {}});
            }
            if (reader.broken()) {
                Drop(fmt::format("closed the connection to {}: {}", peer, reader.error()));
                return;
            }
            Read(socket);
        });
    }

    // Forgets the client: its socket, and what was still to be written to it.
    void Drop(std::string why) {
        if (!client) return;
        asio::error_code ignored;
        client->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        client->close(ignored);
        client.reset();
        // Counts off the whole queue, the front one in flight included. Its write handler then
        // finds client changed and returns without counting it a second time.
        Written(writes.size());
        writes.clear();
        owner.Push({Incoming::Kind::Disconnected, {}, std::move(why)});
    }

    void Queue(std::string framed) {
        // Send has counted this message already; without counting it off, Flush would wait out its
        // whole timeout.
        if (!client) return Written(1);
        writes.push_back(std::move(framed));
        // A size of 1 means no write was running. Otherwise the running write's handler goes on
        // with the next, so the bytes of two messages never mix on the socket.
        if (writes.size() == 1) WriteFront();
    }

    void WriteFront() {
        auto socket = client;
        // The buffer points into the front string. Appending to a deque leaves its elements where
        // they are, so Queue may add messages during the write.
        asio::async_write(*socket, asio::buffer(writes.front()), [this, socket](asio::error_code ec, std::size_t) {
            if (socket != client) return;  // dropped, with its queue
            writes.pop_front();
            Written(1);
            if (ec) return;  // the read side sees the client gone and drops it
            if (!writes.empty()) WriteFront();
        });
    }

    void Written(std::size_t n) {
        if (n == 0) return;
        // Taken so that the count cannot reach zero between Flush's test and its sleep, where the
        // notification would be lost.
        std::lock_guard lock(flushMutex);
        unwritten.fetch_sub(n);
        flushed.notify_all();
    }
};

DapServer::DapServer(const std::string& host, std::uint16_t port, Arrival arrival)
    : arrival_(std::move(arrival)), impl_(std::make_unique<Impl>(*this)) {
    asio::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw std::runtime_error("'" + host + "' is not an IP address");
    asio::ip::tcp::endpoint endpoint(address, port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error(fmt::format("cannot listen on {}:{}: {}", host, port, ec.message()));
    // With port 0 the system picks the port, so it is read back from the bound socket.
    port_ = impl_->acceptor.local_endpoint().port();
    // Queued before the thread starts; nothing but the io thread runs handlers after that.
    impl_->Accept();
    thread_ = std::thread([this] { impl_->io.run(); });
}

DapServer::~DapServer() {
    // What was sent last (the answer to a disconnect, say) is written first.
    Flush(std::chrono::seconds(1));
    impl_->work.reset();
    impl_->io.stop();
    if (thread_.joinable()) thread_.join();
}

std::string DapServer::address() const {
    asio::error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? "?" : fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

void DapServer::Push(Incoming incoming) {
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(incoming));
        // Set under the lock, as Take clears it under the same one. Outside, a Take between the
        // push and the store would leave the flag set on an empty inbox.
        pending_.store(true, std::memory_order_release);
    }
    arrived_.notify_all();
}

std::vector<Incoming> DapServer::Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (inbox_.empty() && wait.count() > 0) arrived_.wait_for(lock, wait, [&] { return !inbox_.empty(); });
    std::vector<Incoming> out(std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
    inbox_.clear();
    pending_.store(false, std::memory_order_release);
    return out;
}

void DapServer::Send(const nlohmann::json& message) {
    // Lua strings can hold any bytes. The replace handler puts a replacement character where they
    // are not UTF-8; the default one would throw.
    std::string framed = FrameMessage(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Counted before the post: the io thread could otherwise count it off first and wrap the
    // unsigned counter.
    impl_->unwritten.fetch_add(1);
    asio::post(impl_->io, [&s = *impl_, framed = std::move(framed)]() mutable { s.Queue(std::move(framed)); });
}

// Not for the io thread, which would then block the very writes it waits for.
void DapServer::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->flushMutex);
    impl_->flushed.wait_for(lock, timeout, [&] { return impl_->unwritten.load() == 0; });
}

void DapServer::CloseClient() {
    // Runs after the sends posted before it, but drops those still queued for writing. Call Flush
    // first when they matter.
    asio::post(impl_->io, [&s = *impl_] { s.Drop("the host let the client go"); });
}

}  // namespace debugger
