// A horizontal slider (minimum at the left): its value, range and
// whole-number rounding; pressing or dragging over its rectangle moves it,
// and the arrows move a selected slider by a tenth of the range (by 1 with
// whole numbers). onValueChanged runs when the value changes, unless it was
// set without notification.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/event_system.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class Slider : public Behaviour,
               public IPointerDownHandler,
               public IDragHandler,
               public ISelectHandler,
               public IMoveHandler {
public:
    float minValue = 0;
    float maxValue = 1;
    bool wholeNumbers = false;
    UIEvent<float> onValueChanged;

    float value() const { return value_; }
    void SetValue(float v) { Set(v, true); }
    void SetValueWithoutNotify(float v) { Set(v, false); }
    float normalizedValue() const;
    void SetNormalizedValue(float n) { SetValue(minValue + (maxValue - minValue) * n); }

    void OnPointerDown(PointerEventData& data) override;
    void OnDrag(PointerEventData& data) override;
    void OnSelect(BaseEventData&) override {}
    void OnMove(AxisEventData& data) override;

protected:
    // Clamps to the range, rounds for whole numbers, stores, and notifies
    // when asked and the value changed.
    virtual void Set(float input, bool sendCallback);

private:
    void SetFromPointer(Vector2 screen);
    float value_ = 0;
};

}  // namespace engine::ui
