/*
 * Serves the page over HTTP and keeps a WebSocket to each viewer. Accept makes an HttpSession for
 * a connection, which answers requests or, for /ws, gives its socket to a Viewer. Sessions and
 * viewers run on the one thread that runs the io_context, so they share most of Impl without
 * locks; Broadcast and SendPicture post their work to it. Messages wait in each Viewer and leave
 * one at a time, texts before pictures. Start must follow construction, and the destructor closes
 * the viewers, stops the io_context and joins the thread.
 */
#include "liveview/view_server.h"

#include "engine/log.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace liveview {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kMaxHttpSessions = 32;
constexpr auto kHttpTimeout = std::chrono::seconds(30);

// Asked for while the connection is new, because a socket cannot name its peer once the connection
// is gone. The error code keeps a peer that has already left from causing an exception.
std::string PeerOf(const tcp::socket& socket) {
    beast::error_code ec;
    const auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "an unknown address";
    return endpoint.address().is_v6() ? fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port())
                                      : fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// The host part of a Host header ("127.0.0.1:8080", "[::1]:8080").
std::string_view HostPart(std::string_view host) {
    // An IPv6 address has colons of its own, so the text up to the closing bracket is kept,
    // brackets included, as IsLoopbackName expects it. In the other case localhost:8080 gives
    // localhost.
    if (host.starts_with('[')) {
        const auto end = host.find(']');
        return end == std::string_view::npos ? host : host.substr(0, end + 1);
    }
    return host.substr(0, host.find(':'));
}

// Compares text and does no lookup, so a name that merely resolves to this machine is not
// accepted.
bool IsLoopbackName(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    beast::error_code ec;
    const auto address = net::ip::make_address_v4(std::string(host), ec);
    return !ec && address.is_loopback();
}

}  // namespace

struct ViewServer::Impl {
    class Viewer;
    class HttpSession;

    ViewServerOptions options;
    std::vector<PageFile> files;
    ViewServerHandlers handlers;
    bool loopback = true;
    unsigned short port = 0;

    // Server thread only. Declared before the io_context, so the sessions
    // its handlers still hold when it goes find these in place.
    std::map<int, std::shared_ptr<Viewer>> viewers;
    // Starts at 1 because a Viewer's id of 0 means that it does not count yet.
    int nextViewer = 1;
    int httpSessions = 0;
    bool stopping = false;

    // For the destructor's wait.
    std::mutex mutex;
    std::condition_variable changed;
    // A copy of viewers.size() under the mutex, since the destructor waits on another thread and
    // must not read the map.
    std::size_t viewerCount = 0;

    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    void Accept();
    void Added(int id);
    void Removed(int id);
};

// One page's WebSocket. The map of viewers and the handlers of pending operations each hold a
// shared_ptr to it, so it can leave the map while a write is still under way.
class ViewServer::Impl::Viewer : public std::enable_shared_from_this<Viewer> {
public:
    // peer_ is declared before ws_ and so is set first, while the socket has not yet been moved
    // away.
    Viewer(Impl& server, tcp::socket socket)
        : server_(server), peer_(PeerOf(socket)), ws_(std::move(socket)), timer_(server.ioc) {}

    // The HTTP session has already read the upgrade request, so it is passed in rather than read
    // from the socket again.
    void Start(http::request<http::string_body> request) {
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(10);
        timeout.idle_timeout = server_.options.idleTimeout;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.read_message_max(server_.options.maxMessage);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "virelune-view"); }));
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->Accepted(ec); });
    }

    int id() const { return id_; }

    // Over the bound the oldest texts go, but the newest is kept even if it alone is too large.
    // With a bound of 100 and texts of 60 and 30 waiting, a new one of 40 makes 130, so the 60 is
    // dropped and 70 remain.
    void QueueText(std::shared_ptr<const std::string> text) {
        if (closing_) return;
        textBytes_ += text->size();
        texts_.push_back(std::move(text));
        while (textBytes_ > server_.options.maxQueuedText && texts_.size() > 1) {
            textBytes_ -= texts_.front()->size();
            texts_.pop_front();
            ++dropped_;
        }
        Write();
    }

    void QueuePicture(const std::shared_ptr<const std::string>& picture, bool always) {
        if (closing_ || id_ == 0) return;
        // A tenth less than the full interval, so a picture that comes slightly early is not put
        // off: at rate 10 the wait is 90 ms, and one arriving after 95 ms goes out at once.
        const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(0.9 / rate_));
        const auto due = lastPicture_ + interval;
        if (always || Clock::now() >= due) {
            deferred_.reset();
            Show(picture);
            return;
        }
        // Early for this viewer: it gets the newest picture when it is due,
        // so the last one before a pause is never lost.
        deferred_ = picture;
        // One wait is enough: pictures that come while it runs just replace deferred_.
        if (timerArmed_) return;
        timerArmed_ = true;
        timer_.expires_at(due);
        timer_.async_wait([self = shared_from_this()](beast::error_code) {
            self->timerArmed_ = false;
            if (self->deferred_ && !self->closing_) self->Show(std::exchange(self->deferred_, nullptr));
        });
    }

    void SetRate(int rate) { rate_ = rate; }

    // There is one slot for the next picture. While the connection is busy a newer picture
    // replaces the unsent one, so a slow viewer skips pictures instead of falling behind.
    void Show(std::shared_ptr<const std::string> picture) {
        lastPicture_ = Clock::now();
        picture_ = std::move(picture);
        Write();
    }

    // Drops what is queued but lets a write in progress finish; its completion calls Write, which
    // finds nothing left and sends the close.
    void Close(websocket::close_code code, std::string reason) {
        if (closing_) return;
        closing_ = true;
        texts_.clear();
        picture_.reset();
        closeReason_ = websocket::close_reason(code, reason);
        if (!writing_) SendClose();
    }

private:
    void Accepted(beast::error_code ec) {
        if (ec) {
            engine::LogWarning(fmt::format("view: a WebSocket handshake from {} failed ({})", peer_, ec.message()));
            return;
        }
        if (server_.stopping) return;
        if (static_cast<int>(server_.viewers.size()) >= server_.options.maxViewers) {
            const std::string why =
                fmt::format("at most {} viewers watch at once; close another page first", server_.options.maxViewers);
            engine::LogWarning(fmt::format("view: a viewer from {} was refused: {}", peer_, why));
            // Told why, then closed: the page shows the reason.
            texts_.push_back(std::make_shared<const std::string>(fmt::format(R"({{"t":"refused","why":"{}"}})", why)));
            // Set before Write, whose completion finds the queue empty and then sends the close.
            // This connection gets no id and no place in viewers.
            closing_ = true;
            closeReason_ = websocket::close_reason(websocket::close_code::try_again_later, "too many viewers");
            Write();
            return;
        }
        id_ = server_.nextViewer++;
        server_.viewers[id_] = shared_from_this();
        engine::LogInfo(
            fmt::format("view: viewer {} joined from {} ({} watching)", id_, peer_, server_.viewers.size()));
        // The owner hears of the viewer before it is asked for the welcome. Broadcasts run on this
        // same thread, so none can slip in ahead of the welcome.
        server_.Added(id_);
        QueueText(std::make_shared<const std::string>(server_.handlers.welcome(id_)));
        Read();
    }

    // Reading goes on even while closing, because Beast handles pings and the other side's close
    // frame during a read.
    void Read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->Received(ec); });
    }

    void Received(beast::error_code ec) {
        if (ec) return Gone(ec);
        if (!ws_.got_text()) {
            Refused("a binary message");
        } else if (!closing_) {
            const auto data = in_.cdata();
            const std::string refusal =
                server_.handlers.message(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
            if (!refusal.empty()) Refused(refusal);
        }
        in_.consume(in_.size());
        Read();
    }

    // Only the first refusal is logged, so a page that keeps sending bad input does not flood the
    // log. After five, Gone reports four more.
    void Refused(const std::string& what) {
        if (refusedMessages_++ == 0)
            engine::LogWarning(
                fmt::format("view: viewer {} sent {}; ignored (later ones are counted when it leaves)", id_, what));
    }

    void Gone(beast::error_code ec) {
        std::string how;
        if (ec == websocket::error::closed) how = "left";
        else if (ec == websocket::error::message_too_big)
            how = fmt::format("sent a message of more than {} bytes; closed", server_.options.maxMessage);
        else if (ec == websocket::condition::protocol_violation)
            how = fmt::format("sent a malformed WebSocket frame ({}); closed", ec.message());
        else if (ec == beast::error::timeout) how = "stopped answering; dropped";
        else how = fmt::format("vanished ({})", ec.message());
        if (refusedMessages_ > 1) how += fmt::format("; {} more messages of it were ignored", refusedMessages_ - 1);
        if (!server_.stopping || ec != websocket::error::closed)
            engine::LogInfo(fmt::format("view: viewer {} {}", id_, how));
        closing_ = true;
        texts_.clear();
        picture_.reset();
        deferred_.reset();
        timer_.cancel();
        // Takes this viewer out of the map; the handler that called Gone still holds a reference
        // until it returns.
        server_.Removed(id_);
    }

    // Beast allows one write at a time on a stream, so a call during a write does nothing and the
    // completion handler calls again.
    void Write() {
        if (writing_) return;
        if (dropped_ > 0 && !closing_) {
            // Put in front, where the dropped texts would have been. Its size is added because the
            // removal below subtracts it.
            texts_.push_front(std::make_shared<const std::string>(fmt::format(
                R"({{"t":"note","text":"{} messages were dropped: the page did not keep up"}})", dropped_)));
            textBytes_ += texts_.front()->size();
            dropped_ = 0;
        }
        if (!texts_.empty()) {
            // Keeps the bytes alive until the write ends; net::buffer only points at them.
            current_ = std::move(texts_.front());
            texts_.pop_front();
            textBytes_ -= current_->size();
            ws_.text(true);
        } else if (picture_) {
            current_ = std::move(picture_);
            picture_.reset();
            ws_.binary(true);
        } else {
            if (closing_ && closeReason_) SendClose();
            return;
        }
        writing_ = true;
        ws_.async_write(net::buffer(*current_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            self->current_.reset();
            // A failed write shows as the read's failure, which says why.
            if (!ec) self->Write();
        });
    }

    void SendClose() {
        if (!closeReason_ || closeSent_) return;
        closeSent_ = true;
        ws_.async_close(*closeReason_, [self = shared_from_this()](beast::error_code) {});
    }

    Impl& server_;
    std::string peer_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    int id_ = 0;  // 0 until it counts as a viewer
    std::deque<std::shared_ptr<const std::string>> texts_;
    std::size_t textBytes_ = 0, dropped_ = 0;
    // picture_ goes out next, current_ is being written (a text or a picture), and deferred_ waits
    // for the timer.
    std::shared_ptr<const std::string> picture_, current_, deferred_;
    net::steady_timer timer_;
    bool timerArmed_ = false;
    bool writing_ = false, closing_ = false, closeSent_ = false;
    std::optional<websocket::close_reason> closeReason_;
    int rate_ = 10;
    Clock::time_point lastPicture_{};
    std::size_t refusedMessages_ = 0;
};

// One HTTP connection, answering requests one after another. A pending read or write keeps it
// alive; when none is left it is destroyed, which lowers the count that Accept checks.
class ViewServer::Impl::HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Impl& server, tcp::socket socket) : server_(server), peer_(PeerOf(socket)), stream_(std::move(socket)) {
        ++server_.httpSessions;
    }
    ~HttpSession() { --server_.httpSessions; }

    void Read() {
        // A Beast parser reads one message, so each request gets a new one. buffer_ stays, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(8 * 1024);
        parser_->body_limit(4 * 1024);
        stream_.expires_after(kHttpTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->Received(ec); });
    }

private:
    void Received(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted ||
            ec == net::error::connection_reset)
            return Shut();
        if (ec) {
            engine::LogWarning(fmt::format("view: a bad HTTP request from {} ({}); closed", peer_, ec.message()));
            return Respond(http::status::bad_request, "text/plain", "bad request\n", false);
        }
        http::request<http::string_body> request = parser_->release();
        const std::string host(request[http::field::host]);
        // On loopback, a page from elsewhere whose name leads to this machine still sends that
        // name here and is refused. Bound to another address, the view makes no such check.
        if (server_.loopback && !IsLoopbackName(HostPart(host))) {
            engine::LogWarning(fmt::format(
                "view: a request from {} for the host \"{}\" was refused: the view answers to loopback names only",
                peer_, host));
            return Respond(http::status::forbidden, "text/plain", "this view answers to 127.0.0.1 and localhost\n",
                           false);
        }
        const std::string target(request.target().substr(0, request.target().find('?')));
        if (websocket::is_upgrade(request)) {
            if (target != "/ws") return Respond(http::status::not_found, "text/plain", "not found\n", false);
            const std::string origin(request[http::field::origin]);
            // Browsers send the origin of the page that opens a WebSocket, and it must match the
            // host the request names. A client that sends none is let through.
            if (!origin.empty() && origin != "http://" + host) {
                engine::LogWarning(fmt::format(
                    "view: a WebSocket from {} opened by the page of another site ({}) was refused", peer_, origin));
                return Respond(http::status::forbidden, "text/plain", "only the view's own page may connect\n", false);
            }
            if (server_.stopping) return Shut();
            // The session's time limit ends here, as the Viewer sets its own. The session itself
            // goes when this handler returns, which frees its place.
            stream_.expires_never();
            std::make_shared<Viewer>(server_, stream_.release_socket())->Start(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return Respond(http::status::method_not_allowed, "text/plain", "only GET\n", request.keep_alive());
        for (const auto& file : server_.files)
            if (file.path == target)
                return Respond(http::status::ok, file.contentType, std::string(file.body), request.keep_alive(),
                               request.method() == http::verb::head);
        if (target == "/input.txt")
            return Respond(http::status::ok, "text/plain; charset=utf-8", server_.handlers.inputFile(),
                           request.keep_alive(), request.method() == http::verb::head, "view-input.txt");
        Respond(http::status::not_found, "text/plain", "not found\n", request.keep_alive());
    }

    void Respond(http::status status, const std::string& type, std::string body, bool keepAlive, bool head = false,
                 const char* attachment = nullptr) {
        // Shared with the completion handler, because async_write uses the response until it is
        // done. 11 means HTTP/1.1.
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::server, "virelune-view");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        // The page fetches nothing from elsewhere, and may not be framed.
        response->set("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' blob:; connect-src 'self'; base-uri 'none'; "
                      "form-action 'none'; frame-ancestors 'none'");
        if (attachment)
            response->set(http::field::content_disposition, fmt::format("attachment; filename=\"{}\"", attachment));
        response->keep_alive(keepAlive);
        response->body() = std::move(body);
        response->prepare_payload();
        // Cleared after prepare_payload, so a HEAD reply keeps the Content-Length of the body it
        // leaves out.
        if (head) response->body().clear();
        stream_.expires_after(kHttpTimeout);
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
            if (ec || !response->keep_alive()) return self->Shut();
            self->Read();
        });
    }

    // Ends the sending side only; the socket itself closes when the session is destroyed.
    void Shut() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    Impl& server_;
    std::string peer_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// Takes one connection, then calls itself for the next. Over the limit a connection is closed
// without a reply.
void ViewServer::Impl::Accept() {
    acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
        if (stopping) return;
        if (ec) {
            if (ec != net::error::operation_aborted)
                engine::LogWarning(fmt::format("view: cannot take a connection ({})", ec.message()));
        } else if (httpSessions >= kMaxHttpSessions) {
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<HttpSession>(*this, std::move(socket))->Read();
        }
        Accept();
    });
}

void ViewServer::Impl::Added(int id) {
    {
        std::lock_guard lock(mutex);
        viewerCount = viewers.size();
    }
    if (handlers.viewers) handlers.viewers(id, true, static_cast<int>(viewers.size()));
}

// Does nothing for an id that is not in the map, so the owner is told of a departure once.
void ViewServer::Impl::Removed(int id) {
    if (viewers.erase(id) == 0) return;
    {
        std::lock_guard lock(mutex);
        viewerCount = viewers.size();
    }
    changed.notify_all();
    if (handlers.viewers) handlers.viewers(id, false, static_cast<int>(viewers.size()));
}

// Binds and listens on the caller's thread, so a failure is thrown from here. Connections made
// before Start wait in the system's queue.
ViewServer::ViewServer(ViewServerOptions options, std::vector<PageFile> files, ViewServerHandlers handlers)
    : impl_(std::make_shared<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    s.files = std::move(files);
    s.handlers = std::move(handlers);
    const std::string where = fmt::format("{}:{}", s.options.host, s.options.port);
    try {
        tcp::resolver resolver(s.ioc);
        const auto results = resolver.resolve(s.options.host, std::to_string(s.options.port),
                                              tcp::resolver::numeric_service | tcp::resolver::passive);
        if (results.empty()) throw ViewServerError("cannot serve the live view on " + where + ": no such address");
        const tcp::endpoint endpoint = *results.begin();
        s.loopback = endpoint.address().is_loopback();
        s.acceptor.open(endpoint.protocol());
        s.acceptor.set_option(net::socket_base::reuse_address(true));
        s.acceptor.bind(endpoint);
        s.acceptor.listen();
        // Asked of the socket, because with port 0 the system chooses one.
        s.port = s.acceptor.local_endpoint().port();
    } catch (const boost::system::system_error& e) {
        throw ViewServerError("cannot serve the live view on " + where + ": " + e.code().message());
    }
}

void ViewServer::Start() {
    Impl& s = *impl_;
    if (s.thread.joinable()) return;
    // Queued before the thread starts, because run() returns at once when there is no work.
    s.Accept();
    s.thread = std::thread([&s] { s.ioc.run(); });
}

// The viewers belong to the server thread, so closing them is posted there. If Start was never
// called there is no thread: the posted work does not run and nothing is waited for.
ViewServer::~ViewServer() {
    Impl& s = *impl_;
    net::post(s.ioc, [&s] {
        // Set before the acceptor closes, so the aborted accept ends the chain instead of starting
        // another.
        s.stopping = true;
        beast::error_code ignored;
        s.acceptor.close(ignored);
        for (auto& [id, viewer] : s.viewers) viewer->Close(websocket::close_code::going_away, "the run ended");
    });
    if (s.thread.joinable()) {
        // The pages are told the run ended, briefly: a viewer that does not
        // answer is cut off.
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return s.viewerCount == 0; });
    }
    s.ioc.stop();
    if (s.thread.joinable()) s.thread.join();
    // Comes after the join, when no other thread uses the map, and before the io_context goes,
    // since the viewers' sockets and timers depend on it.
    s.viewers.clear();
}

unsigned short ViewServer::port() const { return impl_->port; }

// May be called from other threads. The viewers share one string, so the text is not copied for
// each.
void ViewServer::Broadcast(std::shared_ptr<const std::string> text) {
    net::post(impl_->ioc, [impl = impl_.get(), text = std::move(text)] {
        for (auto& [id, viewer] : impl->viewers) viewer->QueueText(text);
    });
}

void ViewServer::SendPicture(std::shared_ptr<const std::string> picture, bool always) {
    net::post(impl_->ioc, [impl = impl_.get(), picture = std::move(picture), always] {
        for (auto& [id, viewer] : impl->viewers) viewer->QueuePicture(picture, always);
    });
}

// Touches the map without posting, so it must be called on the server thread, for example from the
// message handler.
void ViewServer::SetRate(int viewer, int picturesPerSecond) {
    if (auto it = impl_->viewers.find(viewer); it != impl_->viewers.end()) it->second->SetRate(picturesPerSecond);
}

}  // namespace liveview
