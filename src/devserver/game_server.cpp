// One session per connection, each reading header then body in turn and
// answering through a write queue with one write in flight. Everything runs
// on the server's single I/O thread, so sessions need no locks.
#include "devserver/game_server.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "network/frame_extractor.h"

namespace devserver {

using asio::ip::tcp;
using network::Bytes;

namespace {

// One connection's state machine: header, body, handling, then the next header. Each pending
// asynchronous operation captures a shared_ptr to the session, so it lives exactly as long as some
// read or write is outstanding; when the last handler returns without starting another, the
// session and its socket are destroyed.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, uint64_t id, GameServer::LogLine& log)
        : socket_(std::move(socket)), id_(id), log_(log) {
        std::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // The client may already be gone, so the error_code overload is used: the log then shows
        // "?" instead of an exception leaving the constructor.
        auto peer = socket_.remote_endpoint(ec);
        Log("connected from " +
            (ec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port())));
    }

    // Kept apart from the constructor because shared_from_this works only once a shared_ptr owns
    // the object.
    void Start() { ReadHeader(); }

private:
    void Log(const std::string& text) { log_("tcp #" + std::to_string(id_) + " " + text); }

    void ReadHeader() {
        auto self = shared_from_this();
        asio::async_read(socket_, asio::buffer(header_), [self](std::error_code ec, size_t) {
            if (ec) return self->Ended(ec);
            // Each byte is widened before shifting so the top one cannot overflow a signed int.
            // Header bytes 00 00 01 02 give 258.
            uint32_t n = (uint32_t(self->header_[0]) << 24) | (uint32_t(self->header_[1]) << 16) |
                         (uint32_t(self->header_[2]) << 8) | self->header_[3];
            self->ReadBody(n);
        });
    }

    void ReadBody(uint32_t n) {
        // Grows with what arrives rather than with what the header claims.
        body_.clear();
        remaining_ = n;
        ReadMore();
    }

    void ReadMore() {
        if (remaining_ == 0) return Handle();
        auto self = shared_from_this();
        // Capping the read at what is left keeps the next frame's header out of this body. A
        // 100000-byte body takes at least two reads, the first asking for 65536 bytes.
        size_t want = std::min<size_t>(remaining_, chunk_.size());
        socket_.async_read_some(asio::buffer(chunk_.data(), want), [self](std::error_code ec, size_t got) {
            if (ec) return self->Ended(ec);
            self->body_.insert(self->body_.end(), self->chunk_.begin(), self->chunk_.begin() + got);
            self->remaining_ -= got;
            self->ReadMore();
        });
    }

    void Handle() {
        // An empty frame has no first byte to test, so it falls through and is echoed as an empty
        // frame.
        if (!body_.empty() && body_[0] == 0) {
            std::string word(body_.begin() + 1, body_.end());
            Log("control \"" + word + "\"");
            if (word == "close") {
                // No further read is started. If a write is in flight, its completion handler
                // drains the queue and then closes.
                closing_ = true;
                if (!writing_) CloseNow();
                return;
            }
            if (word == "cut") {
                // Linger switched on with a zero timeout makes close send a reset and drop unsent
                // data, rather than finish in an orderly way.
                linger l{1, 0};
                ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
                std::error_code ignored;
                socket_.close(ignored);
                Log("connection cut");
                return;
            }
            if (word == "stall") {
                Log("stalled: no more answers");
                return Discard();
            }
            if (word == "ping") Send(Bytes{'p', 'o', 'n', 'g'});
            return ReadHeader();
        }
        Log("frame of " + std::to_string(body_.size()) + " bytes, echoed");
        Send(body_);
        ReadHeader();
    }

    // A stalled session still reads, so it notices when the client goes.
    void Discard() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_), [self](std::error_code ec, size_t) {
            if (ec) return self->Ended(ec);
            self->Discard();
        });
    }

    void Send(const Bytes& payload) {
        queue_.push_back(network::FrameExtractor::MakeFrame(payload.data(), payload.size()));
        if (!writing_) WriteNext();
    }

    void WriteNext() {
        writing_ = true;
        auto self = shared_from_this();
        // The buffer only points at the front frame, which therefore stays queued until the write
        // completes. Appending to a deque does not move existing elements, so Send may add frames
        // meanwhile.
        asio::async_write(socket_, asio::buffer(queue_.front()), [self](std::error_code ec, size_t) {
            self->queue_.pop_front();
            self->writing_ = false;
            if (ec) return;
            if (!self->queue_.empty()) return self->WriteNext();
            if (self->closing_) self->CloseNow();
        });
    }

    void CloseNow() {
        std::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        Log("closed by request");
    }

    void Ended(std::error_code ec) {
        // These codes mean the socket was closed on this side, not that the client left, so they
        // are not logged.
        if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
        Log(ec == asio::error::eof ? std::string("disconnected by the client") : "ended: " + ec.message());
    }

    tcp::socket socket_;
    uint64_t id_;
    GameServer::LogLine& log_;
    std::array<uint8_t, 4> header_{};
    std::array<uint8_t, 65536> chunk_{};
    Bytes body_;
    size_t remaining_ = 0;
    std::deque<Bytes> queue_;
    bool writing_ = false;
    bool closing_ = false;
};

}  // namespace

struct GameServer::Impl {
    Impl(uint16_t port, LogLine log)
        : log(std::move(log)), acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}

    void Accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec) return;
            std::make_shared<Session>(std::move(socket), ++sessions, log)->Start();
            Accept();
        });
    }

    // Declared before context because members are destroyed in reverse: destroying context
    // releases pending handlers and their sessions, which hold a reference to this log.
    LogLine log;
    asio::io_context context;
    tcp::acceptor acceptor;
    uint64_t sessions = 0;
    std::thread thread;
};

GameServer::GameServer(uint16_t port, LogLine log) : impl_(std::make_unique<Impl>(port, std::move(log))) {}

GameServer::~GameServer() { Stop(); }

uint16_t GameServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void GameServer::Start() {
    // The accept is queued before the thread starts, since run returns at once when it has no
    // work.
    impl_->Accept();
    impl_->thread = std::thread([this] { impl_->context.run(); });
}

void GameServer::Stop() {
    // The context stays stopped until restarted, so a later run returns immediately. The joinable
    // test lets the destructor call this again after an explicit Stop.
    impl_->context.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace devserver
