/*
 * Tests screen points against the rectangle of the mask's own object, and lets a pointer through
 * only when no clipping mask from the object up to its root excludes it.
 */
#include "engine/ui/rect_mask.h"

#include "engine/ui/rect_transform.h"

namespace engine::ui {

bool RectMask2D::ContainsScreenPoint(Vector2 screen) const {
    return RectTransform::Of(gameObject())->ContainsScreenPoint(screen);
}

void RectMask2D::GetWorldCorners(Vector2 out[4]) const { RectTransform::Of(gameObject())->GetWorldCorners(out); }

bool PassesMasks(const GameObject& object, Vector2 screen) {
    // Starts at the object itself, so its own mask counts; a mask that does not clip is skipped.
    for (const GameObject* o = &object; o; o = o->parent().get())
        for (const auto& mask : o->GetComponents<RectMask2D>())
            if (const RectMask2D* m = mask.get(); m && m->Clips() && !m->ContainsScreenPoint(screen)) return false;
    return true;
}

}  // namespace engine::ui
