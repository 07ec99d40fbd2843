// RectMask2D: a rectangular mask, the kind a scroll view's viewport carries.
// While enabled on an active object it clips the drawing of every graphic
// under its object (the object's own included) to its rectangle, in
// snapshots, and pointers outside its rectangle miss those graphics. Masks
// nest: a graphic under two masks shows only where both rectangles overlap.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/math.h"

namespace engine::ui {

class RectMask2D final : public Behaviour {
public:
    // Whether this mask is enabled and its object active in the hierarchy.
    bool Clips() const { return isActiveAndEnabled(); }
    // Whether a screen point lies inside the mask's rectangle (edges included).
    bool ContainsScreenPoint(Vector2 screen) const;
    // The rectangle's corners on screen: bottom-left, top-left, top-right,
    // bottom-right.
    void GetWorldCorners(Vector2 out[4]) const;
};

// Whether every mask on `object` and its parents lets a pointer at this
// screen point through.
bool PassesMasks(const GameObject& object, Vector2 screen);

}  // namespace engine::ui
