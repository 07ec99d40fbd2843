// HTTP transfers run on a thread of their own: what the main thread sees of
// them, and when, under ThreadSanitizer too.
#include "engine/engine.h"
#include "engine/web_request.h"
#include "support/engine_steps.h"
#include "support/http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using engine::WebRequest;

// A sink is the transfer thread's until Abort returns, and never called after.
TEST(WebTransferThreads, NoSinkCallComesAfterAbortReturns) {
    support::HttpServer server;
    server.ServeGenerated("/big", std::uint64_t{1} << 30);
    support::TestEngine t;
    for (int round = 0; round < 20; ++round) {
        auto r = WebRequest::Get(server.url("/big"));
        std::atomic<bool> aborted{false};
        std::atomic<int> late{0};
        std::atomic<std::uint64_t> received{0};
        r->SetBodySink([&](std::span<const std::uint8_t> chunk) {
            if (aborted) ++late;
            received += chunk.size();
            return true;
        });
        r->Send();
        ASSERT_TRUE(t.StepUntil([&] { return received > 0; })) << "round " << round;
        r->Abort();
        aborted = true;
        EXPECT_TRUE(r->isDone());
        EXPECT_EQ(r->error(), "Request aborted");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        t.StepFrames(2);
        EXPECT_EQ(late, 0) << "round " << round;
    }
}

// Results written on the transfer thread are whole when the main thread
// sees the request done; progress may be read while it runs.
TEST(WebTransferThreads, ManyTransfersFinishWithTheirWholeBodies) {
    support::HttpServer server;
    server.ServeGenerated("/a", 3u << 20);
    server.Serve("/b", "small", 404);
    support::TestEngine t;
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (int i = 0; i < 8; ++i) {
        requests.push_back(WebRequest::Get(server.url(i % 2 ? "/b" : "/a")));
        requests.back()->Send();
    }
    ASSERT_TRUE(t.StepUntil([&] {
        for (const auto& r : requests) (void)r->progress();
        return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->isDone(); });
    }));
    for (int i = 0; i < 8; ++i) {
        if (i % 2) {
            EXPECT_EQ(requests[i]->error(), "404 Not Found");
            EXPECT_EQ(requests[i]->text(), "small");
        } else {
            EXPECT_EQ(requests[i]->error(), "");
            EXPECT_EQ(requests[i]->text().size(), 3u << 20);
        }
    }
    EXPECT_EQ(t->webRequests().activeCount(), 0u);
}

}  // namespace
