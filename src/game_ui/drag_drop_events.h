// DragDropEvents: passes its object's begin-drag, drag, end-drag, drop and
// click events to script callbacks with the event data itself, so a change
// a callback makes reaches the caller. Unset callbacks are skipped; destroying the component lets go of
// all five.
#pragma once

#include "base/action.h"
#include "engine/behaviour.h"
#include "engine/ui/event_system.h"

#include <memory>

class DragDropEvents : public engine::Behaviour,
                       public engine::ui::IBeginDragHandler,
                       public engine::ui::IDragHandler,
                       public engine::ui::IEndDragHandler,
                       public engine::ui::IDropHandler,
                       public engine::ui::IPointerClickHandler {
public:
    using Data = std::shared_ptr<engine::ui::PointerEventData>;
    Action<Data> OnBeginDragAction;
    Action<Data> OnDragAction;
    Action<Data> OnEndDragAction;
    Action<Data> OnDropAction;
    Action<Data> OnPointerClickAction;

    void OnBeginDrag(engine::ui::PointerEventData& data) override { Relay(OnBeginDragAction, data); }
    void OnDrag(engine::ui::PointerEventData& data) override { Relay(OnDragAction, data); }
    void OnEndDrag(engine::ui::PointerEventData& data) override { Relay(OnEndDragAction, data); }
    void OnDrop(engine::ui::PointerEventData& data) override { Relay(OnDropAction, data); }
    void OnPointerClick(engine::ui::PointerEventData& data) override { Relay(OnPointerClickAction, data); }
    void OnDestroy() override;

private:
    static void Relay(const Action<Data>& action, engine::ui::PointerEventData& data);
};
