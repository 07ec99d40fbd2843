/*
 * Works out where UI rectangles lie from their anchors, pivot, size delta and parent chain. Size,
 * position and world transform are computed anew on each call by recursing through parentRect, so
 * a change to a parent shows at once in its children. The setters run the same formulas backwards
 * and store the result in anchoredPosition and sizeDelta.
 */
#include "engine/ui/rect_transform.h"

#include "engine/ui/canvas.h"

#include <cmath>

namespace engine::ui {

namespace {
bool IsRootCanvas(const RectTransform& t) {
    return t.parentRect() == nullptr && t.gameObject().GetComponent<Canvas>().alive();
}
Vector2 Lerp(Vector2 a, Vector2 b, Vector2 t) { return {a.x + (b.x - a.x) * t.x, a.y + (b.y - a.y) * t.y}; }
}  // namespace

Handle<RectTransform> RectTransform::Of(GameObject& object) {
    if (auto t = object.GetComponent<RectTransform>()) return t;
    return object.AddComponent<RectTransform>();
}

// Looks at the immediate parent only: a parent object without a RectTransform ends the chain, even
// if one exists further up.
RectTransform* RectTransform::parentRect() const {
    auto parent = gameObject().parent();
    if (!parent) return nullptr;
    return parent->GetComponent<RectTransform>().get();
}

Rect RectTransform::rect() const {
    const RectTransform* parent = parentRect();
    Vector2 size;
    if (!parent && gameObject().GetComponent<Canvas>()) {
        size = {static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
    } else {
        const Rect pr = parent ? parent->rect() : Rect{};
        // With a parent 800 wide, anchors at 0.25 and 0.75 and a sizeDelta of 20, the width is 800
        // * 0.5 + 20 = 420. Without a parent the size is sizeDelta alone.
        size = pr.size() * (anchorMax - anchorMin) + sizeDelta;
    }
    // The pivot is the local origin: at pivot 0.5, a width of 420 starts at x = -210.
    return {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

// The point in the parent's space that anchoredPosition is measured from: the pivot's fraction of
// the way between the two anchors.
Vector2 RectTransform::AnchorReference() const {
    const RectTransform* parent = parentRect();
    if (!parent) return {};
    const Rect pr = parent->rect();
    return pr.min() + pr.size() * Lerp(anchorMin, anchorMax, pivot);
}

Vector3 RectTransform::localPosition() const {
    if (IsRootCanvas(*this)) {
        const Rect r = rect();
        // Puts the canvas's lower-left corner at the world origin, ignoring anchoredPosition.
        return {-r.x, -r.y, localPositionZ};
    }
    const Vector2 p = AnchorReference() + anchoredPosition;
    return {p.x, p.y, localPositionZ};
}

void RectTransform::SetLocalPosition(Vector3 position) {
    anchoredPosition = position.xy() - AnchorReference();
    localPositionZ = position.z;
}

Affine2D RectTransform::localToWorld() const {
    const Affine2D own = Affine2D::TRS(localPosition().xy(), localRotation, {localScale.x, localScale.y});
    const RectTransform* parent = parentRect();
    // The own transform applies first, then the parent's; swapping the factors would break nested
    // rotation and scale.
    return parent ? parent->localToWorld() * own : own;
}

void RectTransform::SetPosition(Vector2 world) {
    const RectTransform* parent = parentRect();
    const Vector2 local = parent ? parent->localToWorld().Inverse().Apply(world) : world;
    SetLocalPosition({local.x, local.y, localPositionZ});
}

// The corners run lower-left, upper-left, upper-right, lower-right as seen in local space.
void RectTransform::GetWorldCorners(Vector2 out[4]) const {
    const Rect r = rect();
    const Affine2D m = localToWorld();
    out[0] = m.Apply({r.x, r.y});
    out[1] = m.Apply({r.x, r.y + r.height});
    out[2] = m.Apply({r.x + r.width, r.y + r.height});
    out[3] = m.Apply({r.x + r.width, r.y});
}

bool RectTransform::ContainsScreenPoint(Vector2 screen) const {
    return rect().Contains(localToWorld().Inverse().Apply(screen));
}

// Solves the size formula of rect() for sizeDelta. Axis 0 is the width, any other value the
// height.
void RectTransform::SetSizeWithCurrentAnchors(int axis, float size) {
    const RectTransform* parent = parentRect();
    const Vector2 parentSize = parent ? parent->rect().size() : Vector2{};
    if (axis == 0) sizeDelta.x = size - parentSize.x * (anchorMax.x - anchorMin.x);
    else sizeDelta.y = size - parentSize.y * (anchorMax.y - anchorMin.y);
}

void RectTransform::SetParent(const Handle<GameObject>& parent, bool worldPositionStays) {
    // Must be taken before the reparenting, which changes what localToWorld returns.
    const Affine2D world = localToWorld();
    gameObject().SetParent(parent);
    if (!worldPositionStays) return;
    const RectTransform* p = parentRect();
    const Affine2D local = p ? p->localToWorld().Inverse() * world : world;
    // The first column is the scaled x axis, so its length is sx and its angle the rotation.
    // Dividing the determinant by sx keeps a mirroring as a negative sy. For a = 0, b = 2, c = -3,
    // d = 0 this gives sx 2, sy 3 and 90 degrees. Shear has no field to go to and is lost.
    const float sx = std::sqrt(local.a * local.a + local.b * local.b);
    const float sy = sx == 0 ? 0 : local.Determinant() / sx;
    localRotation = sx == 0 ? 0 : std::atan2(local.b, local.a) * 180.0f / 3.14159265358979f;
    localScale = {sx, sy, localScale.z};
    SetLocalPosition({local.tx, local.ty, localPositionZ});
}

}  // namespace engine::ui
