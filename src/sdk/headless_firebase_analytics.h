// The analytics SDK of the headless host: the dependency check answers after
// the profile's delay with the profile's status, on a thread of its own (the
// delay is real time, and game time in a reproducible run, whose next frame
// then waits for the continuation), and every event is written to the analytics file (analytics_log.h)
// as "firebase". Events logged while collection is off are dropped, as the
// SDK does.
#pragma once

#include "sdk/analytics_log.h"
#include "sdk/firebase_analytics.h"
#include "sdk/sdk_faults.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sdk {

struct FirebaseScript {
    DependencyStatus status = DependencyStatus::Available;
    double checkSeconds = 0.2;
    SdkFaults faults;  // the profile's "sdk.FirebaseAnalytics.*" faults

    static FirebaseScript FromSection(const nlohmann::json& section);
};

namespace detail {
class GameTimeCheck;
}

class HeadlessFirebaseAnalytics : public FirebaseAnalytics,
                                  public std::enable_shared_from_this<HeadlessFirebaseAnalytics> {
public:
    HeadlessFirebaseAnalytics(FirebaseScript script, std::shared_ptr<AnalyticsLog> log);
    // Ends the checks still waiting (their continuations do not run) and
    // waits for those already answering.
    ~HeadlessFirebaseAnalytics() override;

    void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) override;
    void SetAnalyticsCollectionEnabled(bool enabled) override;
    void LogEvent(const std::string& name) override;
    void LogEvent(const std::string& name, const std::vector<Parameter>& parameters) override;

    // Waits until every check has answered and its continuation returned.
    void WaitForChecks();
    bool collectionEnabled() const { return collection_.load(); }

private:
    friend class detail::GameTimeCheck;
    void AnswerNow(std::function<void(DependencyStatus)> done);

    const FirebaseScript script_;
    const std::shared_ptr<AnalyticsLog> log_;
    std::atomic<bool> collection_{false};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::vector<std::thread> checks_;
};

}  // namespace sdk
