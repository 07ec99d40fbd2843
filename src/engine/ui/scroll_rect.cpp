/*
 * Turns drags, wheel steps and direct calls into an anchored position for the content, with all
 * rectangles compared in the viewport's local space. Drag and wheel both go through
 * SetContentAnchoredPosition, which holds locked axes still and clamps; SetNormalizedPosition
 * computes its place from the hidden size and stores it directly. LateUpdate compares the stored
 * position with the last one it saw, so it notices a move by any route.
 */
#include "engine/ui/scroll_rect.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

RectTransform& ScrollRect::viewRect() const {
    if (RectTransform* v = viewport.get()) return *v;
    return *RectTransform::Of(gameObject());
}

// Puts the trial position into the content only while its corners are read, then restores it. The
// result is the upright box around the four corners, so it also covers content rotated against the
// view.
Rect ScrollRect::ContentBounds(Vector2 anchored) const {
    RectTransform& c = *content;
    const Vector2 saved = c.anchoredPosition;
    c.anchoredPosition = anchored;
    Vector2 corners[4];
    c.GetWorldCorners(corners);
    c.anchoredPosition = saved;
    const Affine2D toView = viewRect().localToWorld().Inverse();
    Vector2 lo{INFINITY, INFINITY}, hi{-INFINITY, -INFINITY};
    for (auto& corner : corners) {
        const Vector2 p = toView.Apply(corner);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    return {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

// Content larger than the view covers it; smaller content sits at the top
// and the left.
Vector2 ScrollRect::Clamp(Vector2 anchored) const {
    const Rect view = viewRect().rect();
    const Rect b = ContentBounds(anchored);
    Vector2 offset;
    // With a view from 0 to 100, content from 20 to 220 is moved by -20, and content from -150 to
    // 50 by 100 - 50 = 50.
    if (b.width <= view.width) offset.x = view.x - b.x;
    else if (b.x > view.x) offset.x = view.x - b.x;
    else if (b.x + b.width < view.x + view.width) offset.x = view.x + view.width - (b.x + b.width);
    if (b.height <= view.height) offset.y = view.y + view.height - (b.y + b.height);
    else if (b.y > view.y) offset.y = view.y - b.y;
    else if (b.y + b.height < view.y + view.height) offset.y = view.y + view.height - (b.y + b.height);
    // The offset is in view space; the anchored position is in the content's
    // parent's space, which is the view in the usual set-up.
    return anchored + offset;
}

Vector2 ScrollRect::normalizedPosition() const {
    if (!content) return {};
    const Rect view = viewRect().rect();
    const Rect b = ContentBounds(content->anchoredPosition);
    const float hiddenX = b.width - view.width, hiddenY = b.height - view.height;
    return {hiddenX > 0 ? (view.x - b.x) / hiddenX : 0, hiddenY > 0 ? (view.y - b.y) / hiddenY : 0};
}

void ScrollRect::SetNormalizedPosition(Vector2 position) {
    if (!content) return;
    const Rect view = viewRect().rect();
    const Rect b = ContentBounds(content->anchoredPosition);
    Vector2 a = content->anchoredPosition;
    // The first term lines up the left edges, the second hides the wanted share: content 300 wide
    // in a view of 100 at 0.25 ends 50 to the left.
    if (b.width > view.width) a.x += (view.x - b.x) - std::clamp(position.x, 0.0f, 1.0f) * (b.width - view.width);
    if (b.height > view.height) a.y += (view.y - b.y) - std::clamp(position.y, 0.0f, 1.0f) * (b.height - view.height);
    content->anchoredPosition = a;
}

void ScrollRect::SetContentAnchoredPosition(Vector2 position) {
    if (!content) return;
    const Vector2 current = content->anchoredPosition;
    if (!horizontal) position.x = current.x;
    if (!vertical) position.y = current.y;
    content->anchoredPosition = Clamp(position);
}

Vector2 ScrollRect::PointerInView(Vector2 screen) const { return viewRect().localToWorld().Inverse().Apply(screen); }

void ScrollRect::OnBeginDrag(PointerEventData& data) {
    if (!content) return;
    dragging_ = true;
    // OnDrag measures from these two start values rather than from the last event, so movement
    // lost to clamping does not add up.
    pointerStart_ = PointerInView(data.position);
    contentStart_ = content->anchoredPosition;
}

void ScrollRect::OnDrag(PointerEventData& data) {
    if (!content || !dragging_) return;
    SetContentAnchoredPosition(contentStart_ + (PointerInView(data.position) - pointerStart_));
}

void ScrollRect::OnEndDrag(PointerEventData&) { dragging_ = false; }

void ScrollRect::OnScroll(PointerEventData& data) {
    if (!content) return;
    Vector2 delta = data.scrollDelta;
    delta.y *= -1;
    if (vertical && !horizontal) {
        // A single-axis view takes the stronger component: (3, -1) becomes (0, 3).
        if (std::abs(delta.x) > std::abs(delta.y)) delta.y = delta.x;
        delta.x = 0;
    }
    if (horizontal && !vertical) {
        if (std::abs(delta.y) > std::abs(delta.x)) delta.x = delta.y;
        delta.y = 0;
    }
    SetContentAnchoredPosition(content->anchoredPosition + delta * scrollSensitivity);
}

void ScrollRect::LateUpdate() {
    if (!content) return;
    const Vector2 now = content->anchoredPosition;
    // The first run only records the position, so the initial placement raises no event.
    if (hasPrevious_ && now == previous_) return;
    const bool first = !hasPrevious_;
    hasPrevious_ = true;
    previous_ = now;
    if (!first) onValueChanged.Invoke(normalizedPosition());
}

}  // namespace engine::ui
