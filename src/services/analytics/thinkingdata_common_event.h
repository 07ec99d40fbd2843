// The game's provider of dynamic super properties for the second analytics
// SDK: a dictionary handed over each time the SDK records an event, with
// script handlers that run just before and may replace it.
//
// Threads. The SDK may ask on a thread of its own, but script handlers may
// only run on the thread that owns their Lua state. A handler remembers the
// thread that added it; when the SDK asks on another thread, the handlers are
// run on the main thread (sdk/main_thread_calls.h: the SDK stand-in makes the
// call in the frame it was asked in, else the dispatcher Loom in its next
// run) and the SDK's thread waits for them, at most handlerWait, then hands
// over whatever the dictionary is by then (with a warning). An exception from a handler reaches the SDK's call either
// way. The dictionary is immutable once set, so handing it to another thread
// is safe; the handler list is copied on write, so adding and removing
// handlers, even from a handler, never disturbs a raise in progress (the
// change counts from the next one).
#pragma once

#include "sdk/thinking_data.h"
#include "base/action.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace ThinkingAnalytics {

class ThinkingdataCommonEvent : public sdk::DynamicSuperPropertiesProvider {
public:
    using Dictionary = sdk::Properties;
    static constexpr std::chrono::milliseconds handlerWait{2000};

    ThinkingdataCommonEvent() = default;

    // eventData = tbl, the same object (null: none).
    void SetDynamicSuperProperties(std::shared_ptr<const Dictionary> tbl);
    // Raises ThinkingdataCommonEventCall (when it has handlers), then returns
    // eventData as the handlers left it.
    std::shared_ptr<const Dictionary> GetDynamicSuperProperties() override;

    // The static event ThinkingdataCommonEventCall. `identity` tells a
    // handler apart for removal (a script passes its function); removal takes
    // the handler added last with that identity. False when none matched.
    static void AddThinkingdataCommonEventCall(Action<> handler, const void* identity = nullptr);
    static bool RemoveThinkingdataCommonEventCall(const void* identity);
    static std::size_t ThinkingdataCommonEventCallCount();
    // Removes every handler (tests; a process keeps them for its life).
    static void ClearThinkingdataCommonEventCall();

private:
    std::shared_ptr<const Dictionary> Data() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const Dictionary> eventData;
};

}  // namespace ThinkingAnalytics
