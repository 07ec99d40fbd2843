// Messages to scene objects by name: a text for a named method of the
// behaviours on a named object, posted from any thread (on a phone, the
// activity messages engine objects this way) and delivered by the engine on
// its own thread in its next frame, right after the Start stage. A behaviour
// takes the methods it has by overriding Behaviour::OnMessage.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace engine {

struct ObjectMessage {
    std::string object;
    std::string method;
    std::string text;
};

// The engine's inbox. Held by a shared pointer, so a sender on another thread
// can keep it (weakly) without keeping the engine: once the engine is gone,
// what it posts goes nowhere.
class MessageBox {
public:
    // Any thread.
    void Post(ObjectMessage message);
    // Everything posted so far, in order; the engine's thread.
    std::vector<ObjectMessage> Take();

private:
    std::mutex mutex_;
    std::vector<ObjectMessage> queue_;
};

}  // namespace engine
