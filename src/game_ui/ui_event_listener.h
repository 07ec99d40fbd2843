// Util.UIEventListener: relays thirteen pointer, selection and navigation
// events of its object to callbacks that receive the object itself (the
// event data is not passed on). Unset callbacks are skipped. Content and
// scripts attach it; Get() finds or attaches one.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/event_system.h"

#include <functional>

namespace Util {

class UIEventListener : public engine::Behaviour,
                        public engine::ui::IPointerClickHandler,
                        public engine::ui::IPointerDownHandler,
                        public engine::ui::IPointerEnterHandler,
                        public engine::ui::IPointerExitHandler,
                        public engine::ui::IPointerUpHandler,
                        public engine::ui::ISelectHandler,
                        public engine::ui::IUpdateSelectedHandler,
                        public engine::ui::IDeselectHandler,
                        public engine::ui::IDragHandler,
                        public engine::ui::IEndDragHandler,
                        public engine::ui::IDropHandler,
                        public engine::ui::IScrollHandler,
                        public engine::ui::IMoveHandler {
public:
    using VoidDelegate = std::function<void(engine::Handle<engine::GameObject>)>;

    VoidDelegate onClick, onDown, onEnter, onExit, onUp, onSelect, onUpdateSelect, onDeSelect, onDrag, onDragEnd,
        onDrop, onScroll, onMove;

    // The object's listener, attached when it has none; a null object fails.
    static engine::Handle<UIEventListener> Get(engine::GameObject* object);

    void OnPointerClick(engine::ui::PointerEventData&) override { Call(onClick); }
    void OnPointerDown(engine::ui::PointerEventData&) override { Call(onDown); }
    void OnPointerEnter(engine::ui::PointerEventData&) override { Call(onEnter); }
    void OnPointerExit(engine::ui::PointerEventData&) override { Call(onExit); }
    void OnPointerUp(engine::ui::PointerEventData&) override { Call(onUp); }
    void OnSelect(engine::ui::BaseEventData&) override { Call(onSelect); }
    void OnUpdateSelected(engine::ui::BaseEventData&) override { Call(onUpdateSelect); }
    void OnDeselect(engine::ui::BaseEventData&) override { Call(onDeSelect); }
    void OnDrag(engine::ui::PointerEventData&) override { Call(onDrag); }
    void OnEndDrag(engine::ui::PointerEventData&) override { Call(onDragEnd); }
    void OnDrop(engine::ui::PointerEventData&) override { Call(onDrop); }
    void OnScroll(engine::ui::PointerEventData&) override { Call(onScroll); }
    void OnMove(engine::ui::AxisEventData&) override { Call(onMove); }

private:
    void Call(const VoidDelegate& d) {
        if (d) d(gameObject().handle());
    }
};

}  // namespace Util
