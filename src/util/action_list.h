// An ordered list of actions that a behaviour runs once per frame, where
// entries come and go while the list runs (a download's progress relay is
// added when it starts and removed when it ends).
#pragma once

#include "base/action.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Util {

class ActionList {
public:
    using Id = std::uint64_t;

    // Appends; the id removes this entry later.
    Id Add(Action<> action);
    // False when the id is not (or no longer) in the list.
    bool Remove(Id id);
    std::size_t Count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Runs every action once, in list order. An action added during the pass
    // waits for the next pass; one removed before its turn is skipped. An
    // exception from an action ends the pass and propagates.
    void RunAll();

private:
    struct Entry {
        Id id;
        Action<> action;
        bool removed = false;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    Id nextId_ = 1;
};

}  // namespace Util
