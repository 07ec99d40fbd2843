// Web requests against a loopback HTTP server, and local locations.
#include "engine/asset_archive.h"
#include "engine/engine.h"
#include "engine/web_request.h"
#include "support/engine_steps.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using engine::WebRequest;

// Googletest builds a fresh fixture for each test, so routes served in one test do not reach the
// next. Members are destroyed in reverse order of declaration, so `server` has to stay declared
// before `t`.
class WebRequestTest : public testing::Test {
protected:
    // Sends the request and steps frames until it is done.
    void Finish(const std::shared_ptr<WebRequest>& r) {
        // Sending and finishing are separate steps: the result may show only once frames run, so
        // code that sends a request can still set itself up to wait for it. The check must come
        // before the first frame step.
        r->Send();
        EXPECT_FALSE(r->isDone()) << "never done inside the call that sent it";
        // A failed ASSERT leaves only this helper, not the test that called it. After a wait that
        // runs out, the caller's own checks still run, against a request that is not done.
        ASSERT_TRUE(t.StepUntil([&] { return r->isDone(); })) << r->url();
    }
    support::HttpServer server;  // outlives the engine, whose connections it would wait for
    support::TestEngine t;
};

TEST_F(WebRequestTest, GetReceivesTextAndBytes) {
    server.Serve("/hello", "hello world");
    auto r = WebRequest::Get(server.url("/hello"));
    Finish(r);
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->error(), "");
    EXPECT_EQ(r->text(), "hello world");
    EXPECT_EQ(r->bytes().size(), 11u);
    EXPECT_EQ(r->progress(), 1.0f);
    EXPECT_EQ(r->GetResponseHeader("content-type"), "text/plain");
    EXPECT_EQ(r->downloadedBytes(), 11u);
}

// What each failure gives: response code, error text, received text.
struct FailureCase {
    // Used three ways by the test: as the path, as the end of the body text and as the label on a
    // failed check. Being part of the path, it must be fit for a URL.
    const char* name;
    int status;
    const char* error;
};

TEST_F(WebRequestTest, ErrorStatusesGiveCodeAndReasonAndKeepTheBody) {
    for (auto c : {FailureCase{"404", 404, "404 Not Found"}, FailureCase{"500", 500, "500 Internal Server Error"},
                   FailureCase{"403", 403, "403 Forbidden"}, FailureCase{"429", 429, "429 Too Many Requests"}}) {
        server.Serve(std::string("/") + c.name, std::string("body of ") + c.name, c.status);
        auto r = WebRequest::Get(server.url(std::string("/") + c.name));
        Finish(r);
        EXPECT_EQ(r->responseCode(), c.status) << c.name;
        EXPECT_EQ(r->error(), c.error) << c.name;
        EXPECT_EQ(r->text(), std::string("body of ") + c.name) << c.name;
    }
}

TEST_F(WebRequestTest, ConnectionRefusedHasNoResponse) {
    auto r = WebRequest::Get("http://127.0.0.1:" + std::to_string(support::UnusedPort()) + "/x");
    Finish(r);
    // Code 0 means that no response came, which tells this failure from an HTTP error status,
    // where both a code and an error are set.
    EXPECT_EQ(r->responseCode(), 0);
    EXPECT_NE(r->error(), "");
    EXPECT_EQ(r->text(), "");
    EXPECT_TRUE(r->bytes().empty());
}

TEST_F(WebRequestTest, BodyCutShortIsAnError) {
    server.ServeCut("/cut", 1 << 20, 100000);
    auto r = WebRequest::Get(server.url("/cut"));
    Finish(r);
    // The headers arrived whole, so the status stays 200 although the request failed. A caller
    // that looks at the code alone would take this for success; error() decides.
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_NE(r->error(), "") << "a partial body must not read as success";
    EXPECT_EQ(r->text(), "") << "nor be handed over as the answer";
}

TEST_F(WebRequestTest, PostCarriesBodyContentTypeAndHeaderFields) {
    server.ServeEcho("/echo");
    auto r = WebRequest::Post(server.url("/echo"), "a=1&b=two");
    r->SetRequestHeader("X-Token", "abc");
    // Field names are matched without regard to case, and a second value replaces the first, so
    // the server must see "replaced" and not "abc".
    r->SetRequestHeader("x-token", "replaced");
    Finish(r);
    EXPECT_EQ(r->text(), "a=1&b=two");
    EXPECT_EQ(r->GetResponseHeader("X-Echo-Content-Type"), "application/x-www-form-urlencoded");
    auto seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.Header("X-Token"), "replaced");

    auto json = WebRequest::Post(server.url("/echo"), "{}", "text/plain");
    // The third argument of Post sets a content type too; an explicit header field set afterwards
    // wins over it.
    json->SetRequestHeader("Content-Type", "application/json");
    Finish(json);
    EXPECT_EQ(json->GetResponseHeader("X-Echo-Content-Type"), "application/json");

    // The escapes keep names and values apart from the separators. A space becomes %20 rather than
    // a plus, and the value "&=" becomes %26%3D; left raw, it would read as the start of another
    // field.
    auto form = WebRequest::PostForm(server.url("/echo"), {{"name", "a b"}, {"x", "&="}});
    Finish(form);
    EXPECT_EQ(form->text(), "name=a%20b&x=%26%3D");
}

TEST_F(WebRequestTest, HeaderValuesCannotSmuggleLines) {
    server.ServeEcho("/echo");
    auto r = WebRequest::Post(server.url("/echo"), "x");
    // CR LF ends a header field, so sent as it stands this value would make the server see a
    // second field, X-Injected. Only the absence of that field is checked, not what becomes of
    // X-A.
    r->SetRequestHeader("X-A", "one\r\nX-Injected: yes");
    Finish(r);
    EXPECT_EQ(server.requests().back().Header("X-Injected"), "");
}

TEST_F(WebRequestTest, ProgressRisesWhileASlowBodyArrives) {
    server.ServeSlow("/slow", std::string(40000, 'x'), 4000, 15);
    auto r = WebRequest::Get(server.url("/slow"));
    // Finish is not used because progress has to be sampled in the middle of the transfer, once
    // per check of the wait.
    r->Send();
    std::vector<float> seen;
    ASSERT_TRUE(t.StepUntil([&] {
        // Sampled before isDone is read, so the last entry comes from the same check that ends the
        // wait. That is why seen.back() must already be 1.
        seen.push_back(r->progress());
        return r->isDone();
    }));
    EXPECT_EQ(r->text().size(), 40000u);
    // Equal neighbours count as sorted, so checks between which no data came are fine; only a step
    // backwards fails.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0.0f && p < 1.0f; }));
    EXPECT_EQ(seen.back(), 1.0f);
}

TEST_F(WebRequestTest, StreamingHandsChunksToTheSinkAndKeepsNothing) {
    // 48 MiB is 50,331,648 bytes, below the default limit of 256 MiB, so this test shows streaming
    // by itself and not a way past the limit.
    constexpr std::uint64_t kSize = 48u << 20;
    server.ServeGenerated("/big", kSize);
    auto r = WebRequest::Get(server.url("/big"));
    std::uint64_t total = 0;
    bool matches = true;
    r->SetBodySink([&](std::span<const std::uint8_t> chunk) {
        // Checks a sample of the bytes, to keep the loop cheap: the first of the chunk and then
        // one in 4099. The expected value depends on the offset in the whole body, total + i; with
        // 16384 bytes already received, i = 4099 is compared with byte 20483.
        for (std::size_t i = 0; i < chunk.size(); i += 4099)
            matches = matches && chunk[i] == support::HttpServer::GeneratedByte(total + i);
        // Must follow the loop, which needs the count of bytes received before this chunk. The
        // sink runs off the main thread, so the test reads these variables only after Finish has
        // waited for the request.
        total += chunk.size();
        return true;
    });
    Finish(r);
    EXPECT_EQ(r->error(), "");
    EXPECT_EQ(total, kSize);
    EXPECT_TRUE(matches);
    EXPECT_TRUE(r->text().empty());
    EXPECT_EQ(r->downloadedBytes(), kSize);
}

TEST_F(WebRequestTest, StreamingKeepsAnErrorBodyAsText) {
    server.Serve("/missing", "not here", 404);
    auto r = WebRequest::Get(server.url("/missing"));
    bool called = false;
    // The assignment yields true, so a sink called by mistake would accept the data and the test
    // would fail on `called`, not on an aborted transfer.
    r->SetBodySink([&](std::span<const std::uint8_t>) { return called = true; });
    Finish(r);
    // An error page must not pass for content: a sink that writes a download to disk would
    // otherwise store the text "not here" as the file.
    EXPECT_FALSE(called);
    EXPECT_EQ(r->error(), "404 Not Found");
    EXPECT_EQ(r->text(), "not here");
}

TEST_F(WebRequestTest, SinkRefusingDataAbortsWithAnError) {
    server.ServeGenerated("/big", 8u << 20);
    auto r = WebRequest::Get(server.url("/big"));
    r->SetBodySink([](std::span<const std::uint8_t>) { return false; });
    Finish(r);
    EXPECT_NE(r->error(), "");
}

TEST_F(WebRequestTest, AbortEndsARunningRequest) {
    server.ServeSlow("/slow", std::string(10000, 'x'), 100, 50);
    auto r = WebRequest::Get(server.url("/slow"));
    r->Send();
    t.StepFrames(2);
    r->Abort();
    // Abort takes effect inside the call, with no frame step in between, unlike a request that
    // ends by itself.
    EXPECT_TRUE(r->isDone());
    EXPECT_EQ(r->error(), "Request aborted");
    // No check follows these frames. They let the engine run on after the abort, with the request
    // already ended.
    t.StepFrames(2);
}

TEST_F(WebRequestTest, SendingTwiceIsRefused) {
    server.Serve("/x", "x");
    auto r = WebRequest::Get(server.url("/x"));
    r->Send();
    // The first transfer has not been stepped to its end, so this is a second Send on a running
    // request. The test then ends without finishing it, which leaves the open transfer to the
    // engine's teardown.
    EXPECT_THROW(r->Send(), std::logic_error);
}

TEST_F(WebRequestTest, ManyRequestsAtOnceAllFinish) {
    server.Serve("/a", "A");
    server.Serve("/b", std::string(300000, 'b'));
    std::vector<std::shared_ptr<WebRequest>> all;
    for (int i = 0; i < 20; ++i) {
        // Odd indices fetch the one-byte body and even ones the 300,000-byte body, so neighbouring
        // requests differ and a mixed-up response shows in the size check below.
        all.push_back(WebRequest::Get(server.url(i % 2 ? "/a" : "/b")));
        all.back()->Send();
    }
    ASSERT_TRUE(t.StepUntil([&] { return std::all_of(all.begin(), all.end(), [](auto& r) { return r->isDone(); }); }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(all[i]->text().size(), i % 2 ? 1u : 300000u);
}

TEST_F(WebRequestTest, TaskAwaitsARequest) {
    server.Serve("/t", "from task");
    // Adds nothing to Behaviour; the test just needs a component on which to start a task.
    struct Host : engine::Behaviour {};
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    std::string got;
    // The lambda captures nothing on purpose. The closure is a temporary that is gone after this
    // statement, while the coroutine lives on, so captures would dangle. Parameters are kept in
    // the coroutine frame: the URL as a copy, and `out` as a reference to `got`, which must
    // outlive the task.
    host->StartTask([](std::string url, std::string& out) -> engine::Task {
        auto r = WebRequest::Get(url);
        // The local `r` lives in the coroutine frame, so the request is kept alive while the task
        // is suspended and can be read after it resumes.
        co_await r->Send();
        out = r->text();
    }(server.url("/t"), got));
    ASSERT_TRUE(t.StepUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, "from task");
}

TEST_F(WebRequestTest, FileLocationsReadLocalFiles) {
    std::string path = t.dir().WriteFile("files/a b.txt", "spaced");
    t.dir().WriteFile("files/plain.txt", "plain");
    t.dir().WriteFile("files/c+d.txt", "real plus");

    auto plain = WebRequest::Get("file://" + t.dir().Path("files/plain.txt"));
    Finish(plain);
    EXPECT_EQ(plain->text(), "plain");
    EXPECT_EQ(plain->error(), "");
    // A local file that was read reports 200, so callers can treat it like a web response.
    EXPECT_EQ(plain->responseCode(), 200);

    auto spaced = WebRequest::Get("file://" + path);
    Finish(spaced);
    EXPECT_EQ(spaced->text(), "spaced");

    // There is no file called a+b.txt, so the plus is taken as a space and "a b.txt" is read. The
    // next case shows that a plus that belongs to a file's name still works.
    auto plusForSpace = WebRequest::Get("file://" + t.dir().Path("files/a+b.txt"));
    Finish(plusForSpace);
    EXPECT_EQ(plusForSpace->text(), "spaced");

    auto realPlus = WebRequest::Get("file://" + t.dir().Path("files/c+d.txt"));
    Finish(realPlus);
    EXPECT_EQ(realPlus->text(), "real plus");

    auto escaped = WebRequest::Get("file://" + t.dir().Path("files/a%20b.txt"));
    Finish(escaped);
    EXPECT_EQ(escaped->text(), "spaced");

    auto missing = WebRequest::Get("file://" + t.dir().Path("files/none.txt"));
    Finish(missing);
    EXPECT_NE(missing->error(), "");
    EXPECT_EQ(missing->text(), "");
    // A missing file gives code 0, like a refused connection, and not 404.
    EXPECT_EQ(missing->responseCode(), 0);

    // A NUL byte, raw or escaped, would have the system read files/plain.txt.
    for (std::string name : {std::string("files/plain.txt\0.bak", 20), std::string("files/plain.txt%00.bak")}) {
        // The raw name is built with an explicit length, 15 + 1 + 4 = 20 characters, since a
        // string made from the bare literal would end at the NUL and name the existing file.
        auto nul = WebRequest::Get("file://" + t.dir().Path(name));
        Finish(nul);
        EXPECT_NE(nul->error(), "") << name;
        EXPECT_EQ(nul->text(), "") << name;
    }
}

TEST_F(WebRequestTest, JarLocationsReadZipEntries) {
    std::string apk =
        t.dir().WriteZip("base.apk", {{"assets/version.txt", "12 3"}, {"assets/ui/login.unity3d", "LOGIN"}});
    // The location is the package path, then "!/", then the entry's name as stored in the zip,
    // without a leading slash.
    auto r = WebRequest::Get("jar:file://" + apk + "!/assets/version.txt");
    Finish(r);
    EXPECT_EQ(r->text(), "12 3");
    EXPECT_EQ(r->error(), "");

    auto missingEntry = WebRequest::Get("jar:file://" + apk + "!/assets/none");
    Finish(missingEntry);
    EXPECT_NE(missingEntry->error(), "");
    EXPECT_EQ(missingEntry->text(), "");

    auto missingZip = WebRequest::Get("jar:file://" + t.dir().Path("none.apk") + "!/assets/version.txt");
    Finish(missingZip);
    EXPECT_NE(missingZip->error(), "");

    // With no "!/" there is no entry to look up, so this must end in an error even though the
    // package itself exists.
    auto malformed = WebRequest::Get("jar:file://" + apk);
    Finish(malformed);
    EXPECT_NE(malformed->error(), "");

    // An entry past the asset archive's bound: it compresses to little, and
    // inflated, it used to fill the body to its limit and come back empty.
    std::string bomb = t.dir().WriteZip("bomb.apk", {{"assets/big.bin", std::string((64 << 20) + 1, '\0')}});
    // The entry is 67,108,865 bytes, one more than 64 << 20. That is well under the default body
    // limit of 256 MiB, so the error has to come from the entry's own bound, as its text shows.
    auto big = WebRequest::Get("jar:file://" + bomb + "!/assets/big.bin");
    Finish(big);
    EXPECT_EQ(big->error(), "Entry assets/big.bin in package " + bomb + " is larger than 67108864 bytes");
    EXPECT_EQ(big->text(), "");
}

TEST_F(WebRequestTest, FileLocationsStreamToASink) {
    std::string content(3 << 20, 'z');
    std::string path = t.dir().WriteFile("big.bin", content);
    auto r = WebRequest::Get("file://" + path);
    std::size_t total = 0;
    r->SetBodySink([&](std::span<const std::uint8_t> c) {
        total += c.size();
        return true;
    });
    Finish(r);
    EXPECT_EQ(total, content.size());
    EXPECT_TRUE(r->text().empty());
}

TEST_F(WebRequestTest, AssetArchiveThroughARequest) {
    std::string zip = t.dir().WriteZip("code.zip", {{"Assets/LuaCode/Main.bytes", "print(1)"}});
    server.ServeFile("/code.zip", zip);
    server.Serve("/notzip", "plain text");
    auto r = WebRequest::GetAssetArchive(server.url("/code.zip"));
    Finish(r);
    // An ASSERT, since the next line dereferences the archive.
    ASSERT_NE(r->assetArchive(), nullptr);
    EXPECT_EQ(r->assetArchive()->LoadText("Assets/LuaCode/Main.bytes"), "print(1)");

    auto bad = WebRequest::GetAssetArchive(server.url("/notzip"));
    Finish(bad);
    // A body that arrives but is not a zip gives a null archive, so callers have to test the
    // pointer before use.
    EXPECT_EQ(bad->assetArchive(), nullptr);

    auto local = WebRequest::GetAssetArchive("file://" + zip);
    Finish(local);
    ASSERT_NE(local->assetArchive(), nullptr);
    EXPECT_TRUE(local->assetArchive()->Contains("Assets/LuaCode/Main.bytes"));
}

TEST_F(WebRequestTest, RedirectsAreFollowed) {
    server.Serve("/target", "arrived");
    server.ServeRedirect("/old", "/target");
    auto r = WebRequest::Get(server.url("/old"));
    Finish(r);
    EXPECT_EQ(r->responseCode(), 200);
    EXPECT_EQ(r->text(), "arrived");
    // The code and text are those of the final response, and following the redirect must request
    // the target just once.
    EXPECT_EQ(server.requestCount("/target"), 1u);
}

}  // namespace

// ---- hostile servers ------------------------------------------------------------

namespace hostile {

// A loopback server whose one connection does what the test says (send
// these bytes slowly, nothing at all, ...), on a thread of its own.
class RawServer {
public:
    // The socket is already listening when the constructor returns, so a client may connect at
    // once, before the thread gets to accept. With an empty `behaviour` no thread is started and
    // no connection is accepted; `backlog` then sets how soon the queue fills.
    explicit RawServer(std::function<void(int fd, const std::atomic<bool>& stop)> behaviour, int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, which lets the system pick a free one; getsockname below reads it
        // back for url() and port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, backlog);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (behaviour) {
            // Waits in polls of 20 ms rather than in a blocking accept, so that the destructor can
            // end the thread when no client ever comes.
            thread_ = std::thread([this, behaviour] {
                pollfd p{fd_, POLLIN, 0};
                while (!stop_ && ::poll(&p, 1, 20) == 0) {}
                if (stop_) return;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                // When this returns, the connection is held open until the server stops. A
                // behaviour that does nothing is therefore a silent peer and not a closed
                // connection.
                behaviour(c, stop_);
                while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ::close(c);
            });
        }
    }
    // The order matters: the flag ends the thread's loops, the join waits for it, and only then is
    // the listening socket, which the thread uses, closed. The join also waits for `behaviour`, so
    // one that loops must watch `stop`.
    ~RawServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// MSG_NOSIGNAL matters because the client may hang up first, after a time-out for instance; a
// plain send could then raise SIGPIPE and end the whole test process. The result is ignored for
// the same reason.
void SendText(int fd, std::string_view text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Sleeps up to `seconds`, in small steps, unless told to stop.
void Pause(double seconds, const std::atomic<bool>& stop) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace hostile

// Each of these kept a request open for ever: there was no time-out at all.
TEST_F(WebRequestTest, ServersThatStallOrTrickleEndInAStallTimeOut) {
    using hostile::RawServer;
    struct Case {
        const char* name;
        std::function<void(int, const std::atomic<bool>&)> behaviour;
    };
    const Case cases[] = {
        {"never answers", [](int, const std::atomic<bool>&) {}},
        {"stalls after the headers",
         [](int fd, const std::atomic<bool>&) {
             // Two of the promised 100 bytes are sent, so the client is left waiting in the middle
             // of the body.
             hostile::SendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab");
         }},
        {"trickles",
         [](int fd, const std::atomic<bool>& stop) {
             hostile::SendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
             while (!stop) {
                 hostile::SendText(fd, "x");
                 // One byte every 0.2 s is about 5 bytes a second. Data keeps coming, but below
                 // the 16 bytes a second that count as progress; a time-out on silence alone would
                 // let this run for some 20 s.
                 hostile::Pause(0.2, stop);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since a RawServer accepts one connection in its life.
        RawServer raw(c.behaviour);
        auto r = WebRequest::Get(raw.url());
        engine::WebRequestLimits limits;
        limits.stallTimeout = 1.0;
        r->SetLimits(limits);
        Finish(r);
        EXPECT_EQ(r->error(), "Stall time-out: less than 16 bytes a second for 1 s");
        EXPECT_EQ(r->text(), "");
    }
}

// A server that closes before its header block ends sent no response, however
// much of one it began: no status and no body may be taken from it.
TEST_F(WebRequestTest, AResponseCutInsideItsHeadersIsAFailure) {
    for (const char* sent :
         {"HTTP/1.1 200 OK\r\nContent-Len", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}) {
        SCOPED_TRACE(sent);
        // The three texts break off inside a field name, after the status line and after a whole
        // field. None has the empty line that ends the headers; the last is the most tempting, as
        // Content-Length: 0 looks like a complete, empty answer. Shutting down the sending side
        // gives the client its end of stream while the socket itself stays open.
        hostile::RawServer raw([sent](int fd, const std::atomic<bool>&) {
            hostile::SendText(fd, sent);
            ::shutdown(fd, SHUT_WR);
        });
        auto r = WebRequest::Get(raw.url());
        Finish(r);
        EXPECT_EQ(r->error(), "The connection closed inside the response's headers");
        EXPECT_EQ(r->text(), "");
    }
}

TEST_F(WebRequestTest, AServerThatNeverAcceptsEndsInAConnectTimeOut) {
    // A full accept queue: the system drops further connection attempts.
    hostile::RawServer raw(nullptr, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because connect would otherwise hang the test as soon as the queue is
        // full. Several are opened since even a backlog of 0 can let a connection through.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(raw.port()));
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    auto r = WebRequest::Get(raw.url());
    engine::WebRequestLimits limits;
    limits.connectTimeout = 0.5;
    r->SetLimits(limits);
    Finish(r);
    EXPECT_EQ(r->error(), "Connect time-out: no connection within 0.5 s");
    EXPECT_EQ(r->responseCode(), 0);
    // Runs even if the wait in Finish fails, as that ASSERT leaves only the helper.
    for (int fd : fillers) ::close(fd);
}

TEST_F(WebRequestTest, BodiesKeptInMemoryStopAtTheLimitStreamedOnesDoNot) {
    server.ServeGenerated("/big", 4u << 20);
    engine::WebRequestLimits limits;
    // 1 << 20 is the 1,048,576 bytes named in the error; the body is four times as long.
    limits.maxBodyBytes = 1u << 20;

    auto kept = WebRequest::Get(server.url("/big"));
    kept->SetLimits(limits);
    Finish(kept);
    EXPECT_EQ(kept->error(), "The body exceeds the limit of 1048576 bytes");
    EXPECT_EQ(kept->text(), "") << "no part of the body is handed over";

    auto streamed = WebRequest::Get(server.url("/big"));
    // The same limit is set on purpose: it bounds what a request keeps in memory, and a request
    // with a sink keeps nothing, so all 4,194,304 bytes may pass.
    streamed->SetLimits(limits);
    std::uint64_t total = 0;
    std::thread::id sinkThread;
    streamed->SetBodySink([&](std::span<const std::uint8_t> chunk) {
        total += chunk.size();
        sinkThread = std::this_thread::get_id();
        return true;
    });
    Finish(streamed);
    EXPECT_EQ(streamed->error(), "");
    EXPECT_EQ(total, 4u << 20);
    EXPECT_NE(sinkThread, std::this_thread::get_id()) << "HTTP bodies arrive off the main thread";
}

TEST_F(WebRequestTest, DefaultLimitsApplyToRequestsMadeLater) {
    // The defaults are shared by the whole process, so a copy is kept and put back; otherwise the
    // 2.5 s set below would leak into later tests.
    const engine::WebRequestLimits saved = WebRequest::DefaultLimits();
    EXPECT_EQ(saved.connectTimeout, 15.0);
    EXPECT_EQ(saved.stallTimeout, 30.0);
    EXPECT_EQ(saved.maxBodyBytes, std::uint64_t{256} << 20);
    // Neither request is sent. Limits are taken when a request is made, so this one keeps 30 s
    // after the defaults change, and `after` keeps 2.5 s once they are restored.
    auto before = WebRequest::Get(server.url("/a"));
    engine::WebRequestLimits changed;
    changed.stallTimeout = 2.5;
    WebRequest::SetDefaultLimits(changed);
    auto after = WebRequest::Get(server.url("/a"));
    WebRequest::SetDefaultLimits(saved);
    EXPECT_EQ(before->limits().stallTimeout, 30.0);
    EXPECT_EQ(after->limits().stallTimeout, 2.5);
}

// Counts how often the engine reads the clock: a frame wait that polls with
// a zero time-out reads it over and over.
class CountingClock final : public engine::RealTimeSource {
public:
    double Seconds() override {
        ++reads;
        return steady.Seconds();
    }
    // Forwarded without counting. The clock that `steady` reads for its own sleeping does not pass
    // through the Seconds above either, so `reads` holds just the calls made on this object.
    void SleepUntil(double until) override { steady.SleepUntil(until); }
    void Wake() override { steady.Wake(); }
    // Atomic so that the count holds whichever thread asks for the time.
    std::atomic<long> reads{0};

private:
    engine::SteadyTimeSource steady;
};

// With a transfer running, the last millisecond before each frame was spent
// in zero-time-out polls (about 1,650 a second); the wait sleeps instead.
TEST(WebRequestPacing, WaitingForAFrameWithATransferRunningSleeps) {
    hostile::RawServer raw([](int, const std::atomic<bool>&) {});  // keeps the transfer open
    auto clock = std::make_shared<CountingClock>();
    // Builds its own engine rather than using the fixture, because the clock and frame rate have
    // to be set through the options. At 100 frames a second a frame lasts 10 ms, which leaves a
    // real wait to measure. `raw` is declared first so that it outlives the engine.
    support::TestEngine t([&](engine::EngineOptions& o) {
        o.clockMode = engine::ClockMode::RealTime;
        o.realTime = clock;
        o.targetFrameRate = 100;
    });
    auto r = WebRequest::Get(raw.url());
    r->Send();
    // Thirty frames take about 0.3 s, far below the default stall time-out of 30 s, so the silent
    // transfer is still open at the end.
    const int frames = 30;
    EXPECT_EQ(t->Run(engine::RunLimits{.frames = frames}), frames);
    EXPECT_FALSE(r->isDone()) << "the transfer ran through every frame wait";
    // Integer division: 359 reads give 11 and pass, 360 give 12 and fail. Polling at 1,650 a
    // second would come to about 16 a frame.
    EXPECT_LT(clock->reads / frames, 12) << "clock reads per frame";
}
