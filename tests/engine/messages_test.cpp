// Messages to scene objects by name: delivered on the engine's thread in the
// next frame, to every behaviour of the object that has the method; senders
// on other threads, missing objects and an engine that is gone.
#include "engine/behaviour.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using engine::LogLevel;

// Checks messages addressed to a scene object by name, from sending to the hook that takes them.
// Posting only queues a message; the next frame looks the object up and offers the message to its
// behaviours through OnMessage. Receiver notes the text, thread and frame of each delivery, so the
// tests can tell where and when it ran. A message that finds no object or no taker ends as a
// warning in the log.
class Receiver : public engine::Behaviour {
public:
    bool OnMessage(std::string_view method, const std::string& text) override {
        // The return value says whether this behaviour has the method. If none on the object
        // returns true, the engine logs that there is no receiver.
        if (method != "Hear") return false;
        heard.push_back(text);
        threads.push_back(std::this_thread::get_id());
        frames.push_back(engine::Engine::Require().frameCount());
        return true;
    }
    std::vector<std::string> heard;
    std::vector<std::thread::id> threads;
    std::vector<std::int64_t> frames;
};

class Deaf : public engine::Behaviour {};

TEST(ObjectMessages, ArriveInTheNextFrameOnTheEngineThreadInOrder) {
    support::TestEngine t;
    auto go = engine::GameObject::Create("Target");
    auto r = go->AddComponent<Receiver>();
    go->AddComponent<Deaf>();
    t.StepFrames(1);
    const auto before = t->frameCount();
    std::thread sender([&] {
        t->messageBox()->Post({"Target", "Hear", "one"});
        t->messageBox()->Post({"Target", "Hear", ""});
    });
    // Once joined, both posts are surely made, so the empty list that follows proves that posting
    // does not deliver.
    sender.join();
    EXPECT_TRUE(r->heard.empty());
    t.StepFrames(1);
    EXPECT_EQ(r->heard, (std::vector<std::string>{"one", ""}));
    EXPECT_EQ(r->threads.at(0), std::this_thread::get_id());
    EXPECT_EQ(r->frames.at(0), before + 1);
    // Deaf sits on the same object and takes nothing, yet one taker is enough to avoid the
    // warning.
    EXPECT_FALSE(t.log().Has(LogLevel::Warning, "SendMessage Hear has no receiver on \"Target\""));
}

TEST(ObjectMessages, NoObjectNoMethodOrADestroyedObjectIsAWarningOnly) {
    support::TestEngine t;
    auto go = engine::GameObject::Create("Target");
    go->AddComponent<Deaf>();
    t->SendMessage("Nobody", "Hear", "x");
    t->SendMessage("Target", "Hear", "x");
    // Sending reports nothing by itself; the warnings appear when the frame tries to deliver.
    t.StepFrames(1);
    EXPECT_TRUE(t.log().Has(LogLevel::Warning, "SendMessage Hear: no active object \"Nobody\""));
    EXPECT_TRUE(t.log().Has(LogLevel::Warning, "SendMessage Hear has no receiver on \"Target\""));

    go->AddComponent<Receiver>();
    engine::Object::Destroy(*go);
    // Lets the destruction finish first, so the later message looks for a name that no longer
    // belongs to a live object.
    t.StepFrames(1);
    t->SendMessage("Target", "Hear", "late");
    t.StepFrames(1);
    EXPECT_TRUE(t.log().Has(LogLevel::Warning, "SendMessage Hear: no active object \"Target\""));
}

TEST(ObjectMessages, AnInboxKeptPastItsEngineTakesNothingToIt) {
    std::weak_ptr<engine::MessageBox> kept;
    {
        support::TestEngine t;
        kept = t->messageBox();
    }
    // The engine held the last owning reference, so a sender that keeps a weak pointer gets null
    // here and must check for it.
    EXPECT_FALSE(kept.lock());
}

}  // namespace
