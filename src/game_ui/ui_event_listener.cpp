/*
 * Hands out an object's event relay, looking for an existing one first so that repeated calls
 * share its callbacks.
 */
#include "game_ui/ui_event_listener.h"

#include <stdexcept>

namespace Util {

engine::Handle<UIEventListener> UIEventListener::Get(engine::GameObject* object) {
    if (!object) throw std::invalid_argument("UIEventListener.Get: the object is null");
    if (auto listener = object->GetComponent<UIEventListener>()) return listener;
    return object->AddComponent<UIEventListener>();
}

}  // namespace Util
