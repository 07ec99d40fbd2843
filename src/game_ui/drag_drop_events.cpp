#include "game_ui/drag_drop_events.h"

#include "util/helper.h"

void DragDropEvents::Relay(const Action<Data>& action, engine::ui::PointerEventData& data) {
    if (!action) return;
    // The event data itself, so what a callback changes reaches the caller.
    if (Data shared = data.weak_from_this().lock()) {
        Util::Helper::InvokeAction(action, shared);
        return;
    }
    // Data no shared_ptr holds (a caller's own): the callback gets a copy it
    // may keep, and its changes are copied back.
    auto copy = std::make_shared<engine::ui::PointerEventData>(data);
    Util::Helper::InvokeAction(action, copy);
    data = *copy;
}

void DragDropEvents::OnDestroy() {
    OnBeginDragAction = nullptr;
    OnDragAction = nullptr;
    OnEndDragAction = nullptr;
    OnDropAction = nullptr;
    OnPointerClickAction = nullptr;
}
