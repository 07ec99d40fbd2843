// One session per connection: read a request head, answer it (the file in
// chunks, one write in flight), then wait for the next request on the same
// connection until the client closes it or it stays idle too long. All on
// the server's single I/O thread, so sessions need no locks.
#include "devserver/file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <istream>
#include <thread>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

namespace devserver {

using asio::ip::tcp;

namespace {

// Also the capacity of the session's read buffer: a head that fills it without a blank line is
// answered with 431.
constexpr size_t kMaxHead = 16 * 1024;                  // request line and headers
constexpr size_t kChunk = 64 * 1024;                    // file bytes per write
// The timer runs until the whole head has arrived, so a head that trickles in is cut off as well.
// It doesn't run while an answer is sent.
constexpr auto kIdleTimeout = std::chrono::seconds(5);  // between requests on one connection

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    // Text of blanks only has no first character to keep and gives an empty string.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "/a%20b?x=1" -> "/a b"; false on a bad escape, a NUL, or no leading '/'.
bool DecodePath(const std::string& target, std::string& out) {
    // The query is cut off before decoding, so an escaped "%3F" stays in the path as a real '?'.
    std::string path = target.substr(0, target.find_first_of("?#"));
    out.clear();
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // Both digits must lie inside the path: "/%41" passes and gives "/A", while "/%4" is
            // refused.
            if (i + 2 >= path.size()) return false;
            int hi = HexDigit(path[i + 1]), lo = HexDigit(path[i + 2]);
            if (hi < 0 || lo < 0) return false;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Checked after decoding, so "%00" is caught too; a NUL would end the name early when
        // open() reads it as a C string.
        if (c == '\0') return false;
        out += c;
    }
    return !out.empty() && out[0] == '/';
}

const char* ContentType(const std::filesystem::path& file) {
    std::string ext = Lower(file.extension().string());
    if (ext == ".txt") return "text/plain";
    if (ext == ".html" || ext == ".htm") return "text/html";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

const char* Reason(int status) {
    // Covers the statuses that go out in a head. The 500 set in SendBody comes after the head has
    // been sent and reaches only the log.
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 431:
            return "Request Header Fields Too Large";
        default:
            return "Error";
    }
}

// Kept alive by the shared pointer in each pending handler; once none is left the session is
// destroyed. It refers to the root and log of FileServer::Impl, which must outlive it.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const std::filesystem::path& root, FileServer::LogLine& log)
        : socket_(std::move(socket)), idle_(socket_.get_executor()), request_(kMaxHead), root_(root), log_(log) {
        std::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
    }
    ~Session() {
        // Reached with an open file when a transfer is cut short, by a failed write or by the
        // server stopping.
        if (fd_ >= 0) ::close(fd_);
    }

    // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
    // the session.
    void Start() { ReadRequest(); }

private:
    void ReadRequest() {
        auto self = shared_from_this();
        idle_.expires_after(kIdleTimeout);
        // Cancelling the timer completes this wait with an error, so only a real expiry closes the
        // connection.
        idle_.async_wait([self](std::error_code ec) {
            if (!ec) self->Close();  // idle too long: the client may reconnect
        });
        // Looks at bytes already buffered before reading more, so a request sent early by the
        // client is found here. n counts up to and including the blank line.
        asio::async_read_until(socket_, request_, "\r\n\r\n", [self](std::error_code ec, size_t n) {
            self->idle_.cancel();
            if (ec == asio::error::not_found) return self->Answer("?", "?", 431, false);
            // Covers a client that closed the connection and the read aborted by Close after the
            // idle timeout.
            if (ec) return self->Close();
            self->Handle(n);
        });
    }

    void Handle(size_t headSize) {
        std::string head(asio::buffers_begin(request_.data()), asio::buffers_begin(request_.data()) + headSize);
        // Only this head is dropped; bytes after it stay buffered for the next request.
        request_.consume(headSize);

        size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        // First and last space delimit the target: in "GET /a.txt HTTP/1.1" they are at 3 and 10,
        // which leaves the six characters "/a.txt". With fewer than two spaces the line is
        // refused.
        size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        if (sp1 == std::string::npos || sp2 == sp1) return Answer("?", "?", 400, false);
        std::string method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string version = line.substr(sp2 + 1);
        if (version != "HTTP/1.1" && version != "HTTP/1.0") return Answer(method, target, 400, false);

        std::string connection;
        bool hasBody = false;
        for (size_t at = lineEnd + 2; at < head.size();) {
            size_t end = head.find("\r\n", at);
            // The head ends in an empty line, so a line end found right at the start position
            // means the fields are over.
            if (end == std::string::npos || end == at) break;
            std::string field = head.substr(at, end - at);
            at = end + 2;
            size_t colon = field.find(':');
            if (colon == std::string::npos) return Answer(method, target, 400, false);
            std::string name = Lower(Trim(field.substr(0, colon)));
            std::string value = Lower(Trim(field.substr(colon + 1)));
            if (name == "connection") connection = value;
            if (name == "transfer-encoding" || (name == "content-length" && value != "0")) hasBody = true;
        }
        // HTTP/1.1 connections persist unless told to close; HTTP/1.0 ones close unless asked to
        // stay.
        bool keepAlive = version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";

        std::string path;
        if (!DecodePath(target, path)) return Answer(method, target, 400, false);
        // A request body is never expected: rather than skip it, end the
        // connection after answering.
        if (hasBody) return Answer(method, path, 400, false);
        if (method != "GET" && method != "HEAD") return Answer(method, path, 405, keepAlive);

        // A refused path comes back empty and is answered with 404, just like a missing file.
        std::filesystem::path file = FileServer::Resolve(root_, path);
        struct stat st {};
        int fd = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // Asking the open descriptor rather than the path ties type and size to the very file that
        // will be sent. Opening a directory for reading succeeds, so the type must be checked.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) return Answer(method, path, 404, keepAlive);
        fd_ = fd;
        offset_ = 0;
        // The length is fixed here: a file that grows during the transfer is still sent only up to
        // this size, matching Content-Length.
        size_ = static_cast<uint64_t>(st.st_size);
        // HEAD gets the real length and type but no body.
        SendHead(method, path, 200, keepAlive, size_, ContentType(file), method == "GET");
    }

    // An answer without a body (errors, and HEAD of nothing).
    void Answer(const std::string& method, const std::string& path, int status, bool keepAlive) {
        // The explicit zero length lets a client on a kept connection see where the answer ends.
        SendHead(method, path, status, keepAlive, 0, "text/plain", false);
    }

    void SendHead(const std::string& method, const std::string& path, int status, bool keepAlive, uint64_t length,
                  const char* type, bool body) {
        method_ = method;
        path_ = path;
        status_ = status;
        keepAlive_ = keepAlive;
        head_ = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\nContent-Type: " + type +
                "\r\nContent-Length: " + std::to_string(length) +
                "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n";
        if (status == 405) head_ += "Allow: GET, HEAD\r\n";
        head_ += "\r\n";
        // Without a body the file is closed now, which makes SendBody go straight to Done.
        if (!body && fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        auto self = shared_from_this();
        // The buffer only points at head_, so the string must stay unchanged until the handler has
        // run.
        asio::async_write(socket_, asio::buffer(head_), [self](std::error_code ec, size_t) {
            if (ec) return self->Close();
            self->SendBody();
        });
    }

    // Sends one chunk and is called again by its write handler, so one buffer serves any file
    // size. 150,000 bytes go out as 65,536, 65,536 and 18,928.
    void SendBody() {
        if (fd_ < 0 || offset_ >= size_) return Done();
        if (chunk_.empty()) chunk_.resize(kChunk);
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_.size(), size_ - offset_));
        // A short read is fine: offset_ advances by what was read and the next round continues
        // from there.
        ssize_t got = ::pread(fd_, chunk_.data(), want, static_cast<off_t>(offset_));
        if (got <= 0) {
            // The file shrank or failed under us: the length is already
            // promised, so the connection is all that can be ended.
            status_ = 500;
            keepAlive_ = false;
            return Done();
        }
        offset_ += static_cast<uint64_t>(got);
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(chunk_.data(), static_cast<size_t>(got)),
                          [self](std::error_code ec, size_t) {
                              if (ec) return self->Close();
                              self->SendBody();
                          });
    }

    // Each answer that was not broken off by a failed write ends here, is logged once, and leads
    // to the next request or to closing.
    void Done() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        log_("http " + method_ + " " + path_ + " -> " + std::to_string(status_));
        // A connection that downloaded a large file gives its buffer back.
        if (chunk_.size()) std::vector<char>().swap(chunk_);
        if (keepAlive_) return ReadRequest();
        std::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        Close();
    }

    // May run twice, as when the idle timeout closes the socket and the aborted read then calls it
    // again; the error code keeps the second close from throwing.
    void Close() {
        std::error_code ec;
        idle_.cancel();
        socket_.close(ec);
    }

    tcp::socket socket_;
    asio::steady_timer idle_;
    asio::streambuf request_;
    const std::filesystem::path& root_;
    FileServer::LogLine& log_;
    std::string head_, method_, path_;
    int status_ = 0;
    bool keepAlive_ = false;
    int fd_ = -1;
    // Next byte to read, and the size promised in the head.
    uint64_t offset_ = 0, size_ = 0;
    std::vector<char> chunk_;
};

}  // namespace

struct FileServer::Impl {
    std::filesystem::path root;
    LogLine log;
    // Declared after root and log so that it is destroyed before them: pending handlers, and the
    // sessions they hold, go while those references are still valid.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer retry{io};
    std::thread thread;

    void Accept() {
        acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
            // The accept was cancelled, so the chain ends instead of retrying.
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors, most likely: try again shortly instead
                // of spinning on the same failure.
                retry.expires_after(std::chrono::milliseconds(50));
                retry.async_wait([this](std::error_code e) {
                    if (!e) Accept();
                });
                return;
            }
            std::make_shared<Session>(std::move(socket), root, log)->Start();
            // Each accept arms the next, which also keeps io.run() from returning for lack of
            // work.
            Accept();
        });
    }
};

FileServer::FileServer(std::filesystem::path root, uint16_t port, LogLine log) : impl_(std::make_unique<Impl>()) {
    // Made absolute so that a later change of working directory doesn't move the root.
    impl_->root = std::filesystem::absolute(root).lexically_normal();
    impl_->log = std::move(log);
    // Loopback only: other machines can't connect.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol());
    // Must be set before bind; it lets a restarted server take its port again while old
    // connections linger.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Throws if the port is taken, so the creator learns of it before any thread exists. Port 0
    // lets the system choose, and port() tells which.
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen(asio::socket_base::max_listen_connections);
}

FileServer::~FileServer() { Stop(); }

uint16_t FileServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void FileServer::Start() {
    // Queued before the thread starts, since run() returns at once when it has nothing to do.
    impl_->Accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Breaks off transfers in progress. A second call finds no thread to join, so the destructor may
// follow an explicit Stop. Not to be called from the log callback on the I/O thread, which would
// join itself.
void FileServer::Stop() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

// Expects a decoded path, so an escaped ".." is seen as such. Empty and "." parts are skipped:
// "/a//./b.txt" becomes root/a/b.txt.
std::filesystem::path FileServer::Resolve(const std::filesystem::path& root, const std::string& target) {
    if (target.empty() || target[0] != '/') return {};
    std::filesystem::path out = root;
    size_t at = 1;
    while (at <= target.size()) {
        size_t slash = target.find('/', at);
        std::string part = target.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") return {};  // never above the root
        if (!part.empty() && part != ".") out /= part;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    std::error_code ec;
    // A directory stands for its index.html; whether that exists shows only when the caller opens
    // it.
    if (std::filesystem::is_directory(out, ec)) out /= "index.html";
    return out;
}

}  // namespace devserver
