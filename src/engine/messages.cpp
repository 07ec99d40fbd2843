/*
 * Keeps posted messages in a mutex-guarded queue; Take swaps in an empty one, so each message is
 * handed out once.
 */
#include "engine/messages.h"

#include <utility>

namespace engine {

void MessageBox::Post(ObjectMessage message) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(message));
}

std::vector<ObjectMessage> MessageBox::Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
}

}  // namespace engine
