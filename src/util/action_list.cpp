#include "util/action_list.h"

#include <algorithm>

namespace Util {

ActionList::Id ActionList::Add(Action<> action) {
    Id id = nextId_++;
    entries_.push_back(std::make_shared<Entry>(Entry{id, std::move(action)}));
    return id;
}

bool ActionList::Remove(Id id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
    if (it == entries_.end()) return false;
    (*it)->removed = true;
    entries_.erase(it);
    return true;
}

void ActionList::RunAll() {
    if (entries_.empty()) return;
    // The pass works on a snapshot, so the list may change under it.
    std::vector<std::shared_ptr<Entry>> pass = entries_;
    for (const auto& entry : pass) {
        if (!entry->removed && entry->action) entry->action();
    }
}

}  // namespace Util
