// A UI component's event: listeners that code adds and removes. Listeners run
// in the order they were added; one removed while the event runs is not
// called afterwards, and one added then waits for the next time. Invoking
// allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine::ui {

template <typename... Args>
class UIEvent {
public:
    using Listener = std::function<void(Args...)>;

    // Returns an id for RemoveListener.
    std::uint64_t AddListener(Listener listener) {
        const std::uint64_t id = ++lastId_;
        entries_.push_back({id, std::make_shared<Listener>(std::move(listener))});
        return id;
    }
    void RemoveListener(std::uint64_t id) {
        for (auto& e : entries_)
            if (e.id == id) e.fn.reset();
        Compact();
    }
    void RemoveAllListeners() {
        for (auto& e : entries_) e.fn.reset();
        Compact();
    }
    std::size_t listenerCount() const {
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.fn != nullptr; }));
    }

    void Invoke(Args... args) {
        ++depth_;
        struct Leave {
            UIEvent& e;
            ~Leave() {
                --e.depth_;
                e.Compact();
            }
        } leave{*this};
        const std::size_t n = entries_.size();
        for (std::size_t i = 0; i < n && i < entries_.size(); ++i) {
            std::shared_ptr<Listener> fn = entries_[i].fn;  // kept alive while it runs
            if (fn && *fn) (*fn)(args...);
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Listener> fn;
    };
    void Compact() {
        if (depth_ == 0) std::erase_if(entries_, [](const Entry& e) { return !e.fn; });
    }
    std::vector<Entry> entries_;
    std::uint64_t lastId_ = 0;
    int depth_ = 0;
};

}  // namespace engine::ui
