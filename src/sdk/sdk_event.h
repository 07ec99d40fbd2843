// A vendor SDK's multicast event: handlers are called in the order they were
// subscribed, and a subscription made while the event is raised waits for the
// next raise. One thread only (the thread the SDK raises its events on).
#pragma once

#include "engine/log.h"

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sdk {

template <typename... Args>
class SdkEvent {
public:
    using Handler = std::function<void(Args...)>;

    explicit SdkEvent(std::string name) : name_(std::move(name)) {}

    SdkEvent& operator+=(Handler handler) {
        if (handler) handlers_.push_back(std::move(handler));
        return *this;
    }

    // Calls every handler. A handler that throws is logged and the rest still
    // run, as a plugin dispatching each event on its own would: one failing
    // script callback must not keep the later handlers from resetting state.
    void Raise(const Args&... args) const {
        const std::vector<Handler> snapshot = handlers_;
        for (const auto& handler : snapshot) {
            try {
                handler(args...);
            } catch (const std::exception& e) {
                engine::LogError(name_ + ": a handler failed: " + e.what());
            }
        }
    }

    std::size_t size() const { return handlers_.size(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::vector<Handler> handlers_;
};

}  // namespace sdk
