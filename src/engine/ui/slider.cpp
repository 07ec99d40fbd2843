/*
 * Pointer events become a fraction of the rectangle's width and arrow moves become a step; both
 * end in Set, the one place where the value is stored and the event raised.
 */
#include "engine/ui/slider.h"

#include "engine/ui/rect_transform.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

float Slider::normalizedValue() const { return maxValue == minValue ? 0 : (value_ - minValue) / (maxValue - minValue); }

void Slider::Set(float input, bool sendCallback) {
    if (!std::isfinite(input)) return;
    // The limits are put in order because std::clamp needs lo <= hi, and minValue may be the
    // larger.
    const float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
    float v = std::clamp(input, lo, hi);
    if (wholeNumbers) v = std::round(v);
    if (v == value_) return;
    value_ = v;
    if (sendCallback) onValueChanged.Invoke(v);
}

void Slider::SetFromPointer(Vector2 screen) {
    RectTransform& t = *RectTransform::Of(gameObject());
    const Rect r = t.rect();
    if (r.width <= 0) return;
    const Vector2 local = t.localToWorld().Inverse().Apply(screen);
    // With a width of 200 and a centred pivot, r.x is -100, so a local x of 50 gives 0.75.
    SetNormalizedValue(std::clamp((local.x - r.x) / r.width, 0.0f, 1.0f));
}

void Slider::OnPointerDown(PointerEventData& data) { SetFromPointer(data.position); }
void Slider::OnDrag(PointerEventData& data) { SetFromPointer(data.position); }

void Slider::OnMove(AxisEventData& data) {
    const float step = wholeNumbers ? 1.0f : (maxValue - minValue) * 0.1f;
    if (data.moveDir == MoveDirection::Left) SetValue(value_ - step);
    if (data.moveDir == MoveDirection::Right) SetValue(value_ + step);
}

}  // namespace engine::ui
