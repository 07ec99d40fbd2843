// The second analytics SDK of the headless host: events are recorded one at
// a time on a worker thread of the SDK's own, which asks the provider for the
// dynamic super properties there (or, with the profile's "ask_on": "caller",
// inside Track on the caller's thread) and writes the event to the analytics
// file as "thinkingdata": the super properties first, then the event's own,
// which win on the same key.
//
// A frame's events are recorded in that frame: at its end (and when the game
// quits, before anything is destroyed) the main thread waits for the worker
// to record every event tracked so far, making meanwhile the main-thread
// calls its provider asks for (sdk/main_thread_calls.h), so each event gets
// the properties of the frame that tracked it, and none is left at quit.
#pragma once

#include "sdk/analytics_log.h"
#include "sdk/thinking_data.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sdk {

struct ThinkingDataScript {
    bool askOnCaller = false;  // false: on the SDK's worker thread

    static ThinkingDataScript FromSection(const nlohmann::json& section);
};

namespace detail {
class ThinkingDataFrameEnd;
}

class HeadlessThinkingData : public ThinkingData, public std::enable_shared_from_this<HeadlessThinkingData> {
public:
    HeadlessThinkingData(ThinkingDataScript script, std::shared_ptr<AnalyticsLog> log);
    // Records what is queued, then stops the worker.
    ~HeadlessThinkingData() override;

    void Track(const std::string& eventName, Properties properties) override;
    void SetDynamicSuperProperties(std::shared_ptr<DynamicSuperPropertiesProvider> provider) override;

    // True when every tracked event has been recorded.
    bool Idle();
    // Main thread: waits until every tracked event is recorded, making the
    // main-thread calls the provider asks for meanwhile.
    void Settle();
    // The worker's thread (tests).
    std::thread::id workerId() const { return worker_.get_id(); }

private:
    struct Pending {
        std::string name;
        Properties properties;
        std::shared_ptr<const Properties> super;  // asked already (caller mode)
        bool asked = false;
        std::optional<double> gameTime;  // stamped in a reproducible run
    };
    void WatchFrames();
    std::shared_ptr<const Properties> Ask();
    void Record(Pending& event);
    void Work();

    const ThinkingDataScript script_;
    const std::shared_ptr<AnalyticsLog> log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> queue_;
    std::shared_ptr<DynamicSuperPropertiesProvider> provider_;
    bool busy_ = false;
    bool stop_ = false;
    bool watching_ = false;  // the frame-end behaviour exists (main thread only)
    const std::thread::id home_ = std::this_thread::get_id();
    std::thread worker_;
};

}  // namespace sdk
