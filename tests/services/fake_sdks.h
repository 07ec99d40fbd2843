// An analytics SDK that records what it was given, for the services' tests.
#pragma once

#include "sdk/firebase_analytics.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace services_test {

class RecordingFirebase : public sdk::FirebaseAnalytics {
public:
    struct Event {
        std::string name;
        bool withParameters = false;
        std::vector<sdk::Parameter> parameters;
    };

    // The status the check answers with, right away on the caller's thread
    // unless `answerLater` (then Answer() delivers it).
    sdk::DependencyStatus status = sdk::DependencyStatus::Available;
    bool answerLater = false;
    bool failEnabling = false;

    void CheckAndFixDependenciesAsync(std::function<void(sdk::DependencyStatus)> done) override {
        if (answerLater) pending = std::move(done);
        else done(status);
    }
    void Answer() {
        auto done = std::move(pending);
        if (done) done(status);
    }
    void SetAnalyticsCollectionEnabled(bool enabled) override {
        if (failEnabling) throw std::runtime_error("collection switch broke");
        collection = enabled;
    }
    void LogEvent(const std::string& name) override {
        std::lock_guard lock(mutex);
        events.push_back({name, false, {}});
    }
    void LogEvent(const std::string& name, const std::vector<sdk::Parameter>& parameters) override {
        std::lock_guard lock(mutex);
        events.push_back({name, true, parameters});
    }

    std::mutex mutex;
    std::vector<Event> events;
    bool collection = false;
    std::function<void(sdk::DependencyStatus)> pending;
};

}  // namespace services_test
