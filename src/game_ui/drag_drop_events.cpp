#include "game_ui/drag_drop_events.h"

#include "util/helper.h"

void DragDropEvents::Relay(const Action<Data>& action, engine::ui::PointerEventData& data) {
    // The copy is made only for a set callback.
    if (action) Util::Helper::InvokeAction(action, std::make_shared<engine::ui::PointerEventData>(data));
}

void DragDropEvents::OnDestroy() {
    OnBeginDragAction = nullptr;
    OnDragAction = nullptr;
    OnEndDragAction = nullptr;
    OnDropAction = nullptr;
    OnPointerClickAction = nullptr;
}
