// SliderEx: a slider whose value can be set without raising its
// value-changed event (immediateValue); clamping and rounding stay the
// slider's.
#pragma once

#include "engine/ui/slider.h"

class SliderEx : public engine::ui::Slider {
public:
    float immediateValue() const { return value(); }
    void SetImmediateValue(float v) { Set(v, false); }
};
