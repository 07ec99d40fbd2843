// Resumable tasks: where each wait ends, children, stopping, and dying with
// the owning object.
#include "engine/behaviour.h"
#include "engine/engine.h"
#include "engine/time.h"
#include "support/engine_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

using Trace = std::vector<std::string>;

// Drives coroutine tasks through StartTask on an otherwise empty behaviour and steps the engine
// frame by frame. The coroutines push text into a Trace, mostly with the frame number from At(),
// so one comparison checks both the order and the frame of each resume. FrameGuard adds an entry
// when a coroutine frame is destroyed, which shows that a stopped task is really freed and not
// just left suspended. Frame 0 is the time before the first step.
struct Host : engine::Behaviour {};

// Notes in the trace when the coroutine frame holding it is destroyed.
struct FrameGuard {
    Trace* trace;
    ~FrameGuard() { trace->push_back("frame destroyed"); }
};

std::string At() { return "@" + std::to_string(engine::Time::frameCount()); }

// Never returns, so its frame goes away only when something destroys it from outside; the guard is
// a local of the coroutine and its destructor runs at that moment. The wait comes before the push,
// so a ticker started at frame 0 first writes "tick@1".
engine::Task Ticker(Trace& trace) {
    FrameGuard guard{&trace};
    for (;;) {
        co_await engine::NextFrame();
        trace.push_back("tick" + At());
    }
}

TEST(Task, StartsAtOnceAndResumesEachFrame) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    // The trace is a parameter and not a capture: parameters are kept in the coroutine frame,
    // while captures live in the lambda object, which is gone once this statement ends.
    auto task = [](Trace& tr) -> engine::Task {
        tr.push_back("begin" + At());
        co_await engine::NextFrame();
        tr.push_back("after" + At());
    }(trace);
    // StartTask runs the body up to its first wait before it returns, hence "begin@0" without any
    // step.
    auto handle = host->StartTask(std::move(task));
    EXPECT_THAT(trace, ElementsAre("begin@0"));
    EXPECT_TRUE(handle.running());
    t.StepFrames(2);
    EXPECT_THAT(trace, ElementsAre("begin@0", "after@1"));
    EXPECT_FALSE(handle.running());
    EXPECT_EQ(host->runningTaskCount(), 0u);
}

TEST(Task, DiesWithItsObjectAndItsFrameIsDestroyed) {
    Trace trace;
    support::TestEngine t;
    auto go = engine::GameObject::Create("h");
    auto handle = go->AddComponent<Host>()->StartTask(Ticker(trace));
    t.StepFrames(2);
    // Destroy takes effect at the end of the next frame, so the task is still resumed in frame 3
    // and writes "tick@3" before its frame is destroyed.
    engine::Object::Destroy(go);
    t.StepFrames(1);
    EXPECT_THAT(trace, ElementsAre("tick@1", "tick@2", "tick@3", "frame destroyed"));
    EXPECT_FALSE(handle.running());
    t.StepFrames(3);
    // Three more frames add nothing: the count stays at the three ticks and the one guard entry.
    EXPECT_EQ(trace.size(), 4u);
}

TEST(Task, DiesWithItsBehaviourWhileTheObjectStays) {
    Trace trace;
    support::TestEngine t;
    auto go = engine::GameObject::Create("h");
    auto host = go->AddComponent<Host>();
    host->StartTask(Ticker(trace));
    // The behaviour alone is destroyed, again at the end of the next frame, so one tick still
    // comes through.
    engine::Object::Destroy(host);
    t.StepFrames(2);
    EXPECT_THAT(trace, ElementsAre("tick@1", "frame destroyed"));
    EXPECT_TRUE(go.alive());
}

TEST(Task, KeepsRunningWhileItsBehaviourIsDisabled) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    host->StartTask(Ticker(trace));
    // Disabling the behaviour does not pause its tasks; both frames tick.
    host->SetEnabled(false);
    t.StepFrames(2);
    EXPECT_THAT(trace, ElementsAre("tick@1", "tick@2"));
}

TEST(Task, WaitsEndWhereTheFrameOrderSays) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    host->StartTask([](Trace& tr) -> engine::Task {
        co_await engine::EndOfFrame();
        tr.push_back("end of frame" + At());
        co_await engine::EndOfFrame();
        tr.push_back("end of frame" + At());
        co_await engine::WaitForSeconds(0.5);  // from t=0.2
        tr.push_back("0.5 s later" + At());
        // A named awaitable: g++ 12 destroys a temporary std::function built
        // inside a co_await expression twice.
        auto frame12 = engine::WaitUntil([] { return engine::Time::frameCount() >= 12; });
        // The predicate first holds in frame 12, well after the previous wait ended in frame 7.
        co_await frame12;
        tr.push_back("condition" + At());
    }(trace));
    // At 0.1 s a frame, the second end of frame falls at 0.2 s, and 0.5 s more makes 0.7 s, which
    // is frame 7. Twenty frames leave room for the condition at frame 12.
    t.StepFrames(20, 0.1);
    EXPECT_THAT(trace, ElementsAre("end of frame@1", "end of frame@2", "0.5 s later@7", "condition@12"));
}

TEST(Task, ChildTaskRunsInPlaceAndHandsBackItsException) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    auto child = [](Trace& tr, bool fail) -> engine::Task {
        tr.push_back("child begins" + At());
        co_await engine::NextFrame();
        if (fail) throw std::runtime_error("child failed");
        tr.push_back("child ends" + At());
    };
    // The child lambda is handed over by value, so the parent's coroutine frame keeps its own copy
    // for as long as the parent can still call it.
    host->StartTask([](Trace& tr, auto child) -> engine::Task {
        co_await child(tr, false);
        tr.push_back("parent goes on" + At());
        try {
            co_await child(tr, true);
        } catch (const std::runtime_error& e) {
            tr.push_back(std::string("caught ") + e.what() + At());
        }
        // This third child fails in frame 3 with no handler around it. The exception leaves the
        // parent, ends the task and turns up in the log as an error that names the object.
        co_await child(tr, true);
        tr.push_back("not reached");
    }(trace, child));
    t.StepFrames(5);
    // "parent goes on" and the next "child begins" share frame 1: an awaited child starts at once,
    // and its parent resumes in the frame in which the child ends.
    EXPECT_THAT(trace, ElementsAre("child begins@0", "child ends@1", "parent goes on@1", "child begins@1",
                                   "caught child failed@2", "child begins@2"));
    EXPECT_TRUE(t.log().Has(engine::LogLevel::Error, "Exception in a task of \"h\": child failed"));
}

TEST(Task, DestroyingTheOwnerWhileAChildWaitsDestroysBothFrames) {
    Trace trace;
    support::TestEngine t;
    auto go = engine::GameObject::Create("h");
    go->AddComponent<Host>()->StartTask([](Trace& tr) -> engine::Task {
        FrameGuard guard{&tr};
        co_await Ticker(tr);
    }(trace));
    t.StepFrames(1);
    engine::Object::Destroy(go);
    t.StepFrames(1);
    // Two guard entries, one from the ticker's frame and one from the parent's: destroying the
    // owner takes down the whole chain of waits.
    EXPECT_THAT(trace, ElementsAre("tick@1", "tick@2", "frame destroyed", "frame destroyed"));
}

TEST(Task, StopEndsATaskAndATaskMayStopItself) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    auto ticker = host->StartTask(Ticker(trace));
    // Declared before the task starts because the coroutine takes its address. StartTask runs the
    // body to its first wait before the assignment happens, so the body may use the handle only
    // after that wait.
    engine::TaskHandle self;
    self = host->StartTask([](Trace& tr, engine::TaskHandle* me) -> engine::Task {
        FrameGuard guard{&tr};
        co_await engine::NextFrame();
        // Stopping itself does not cut the running code short; the task goes on to its next wait
        // and is not resumed from there.
        me->Stop();
        tr.push_back("still runs to its next wait");
        co_await engine::NextFrame();
        tr.push_back("not reached");
    }(trace, &self));
    t.StepFrames(1);
    // The ticker was stopped from outside after frame 1, so the two further frames add no tick.
    host->StopTask(ticker);
    t.StepFrames(2);
    EXPECT_THAT(trace, ElementsAre("tick@1", "still runs to its next wait", "frame destroyed", "frame destroyed"));
    EXPECT_EQ(host->runningTaskCount(), 0u);
}

TEST(Task, AwaitingAHandleWaitsForThatTask) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    auto slow = host->StartTask([](Trace& tr) -> engine::Task {
        co_await engine::WaitForSeconds(0.3);
        tr.push_back("slow done" + At());
    }(trace));
    host->StartTask([](Trace& tr, engine::TaskHandle h) -> engine::Task {
        co_await h;
        tr.push_back("waiter resumed" + At());
    }(trace, slow));
    t.StepFrames(6, 0.1);
    // The waiter resumes in the same frame in which the awaited task ends, not one frame later.
    EXPECT_THAT(trace, ElementsAre("slow done@3", "waiter resumed@3"));
}

TEST(Task, EndOfFrameAwaitedAtTheEndOfAFrameMeansTheNextOne) {
    Trace trace;
    support::TestEngine t;
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    host->StartTask([](Trace& tr) -> engine::Task {
        for (int i = 0; i < 3; ++i) {
            co_await engine::EndOfFrame();
            tr.push_back("eof" + At());
        }
    }(trace));
    // Four frames for three waits: each wait uses up one frame, and the fourth frame finds the
    // loop finished.
    t.StepFrames(4);
    EXPECT_THAT(trace, ElementsAre("eof@1", "eof@2", "eof@3"));
}

TEST(Task, AwaitingOutsideATaskIsRefused) {
    support::TestEngine t;
    // An engine wait only works inside a started task; a raw resume of a
    // wait's suspension without a task record is a logic error.
    EXPECT_THROW(engine::detail::SuspendOn(nullptr, std::noop_coroutine(), {}), std::logic_error);
}

}  // namespace
