/*
 * Moves a content rectangle behind a view by drag, wheel and glide, and keeps it within the view's
 * edges as movementType asks. The pointer handlers change the content's anchored position at once;
 * LateUpdate then runs the spring and the glide, measures the speed of a drag, and reports a
 * changed position through onValueChanged. CalculateOffset is the shared edge test: it returns the
 * shift that would bring the content back, which callers add in full or soften. LateUpdate
 * compares with previous_, so a move made by SetNormalizedPosition is reported there too.
 */
#include "engine/ui/scroll_rect.h"

#include "engine/time.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

namespace {

// How far an over-scroll of `over` pixels shows: less and less the farther
// it goes, never more than the view's size.
float RubberDelta(float over, float viewSize) {
    if (viewSize <= 0) return over;
    // With 100 pixels over in a view of 200: 100 * 0.55 / 200 = 0.275, and (1 - 1 / 1.275) * 200
    // shows about 43 pixels.
    return (1 - 1 / (std::abs(over) * 0.55f / viewSize + 1)) * viewSize * (over < 0 ? -1.0f : 1.0f);
}

// A critically damped spring towards `target` (the engine's SmoothDamp).
float SmoothDamp(float current, float target, float& speed, float smoothTime, float deltaTime) {
    smoothTime = std::max(0.0001f, smoothTime);
    const float omega = 2 / smoothTime;
    const float x = omega * deltaTime;
    const float decay = 1 / (1 + x + 0.48f * x * x + 0.235f * x * x * x);
    const float change = current - target;
    const float temp = (speed + omega * change) * deltaTime;
    speed = (speed - omega * temp) * decay;
    float output = target + (change + temp) * decay;
    // Never past the target.
    if ((target - current > 0) == (output > target)) {
        output = target;
        speed = 0;
    }
    return output;
}

}  // namespace

RectTransform& ScrollRect::viewRect() const {
    if (RectTransform* v = viewport.get()) return *v;
    return *RectTransform::Of(gameObject());
}

// Puts the content at the given position just long enough to read its corners, then restores it.
// This works because RectTransform computes its corners from the stored values when asked.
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
    Rect b{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
    const Rect view = viewRect().rect();
    // Content smaller than the view is widened to fill it, split by the pivot: 100 wide in a view
    // of 200 with pivot 0.5, the box starts 50 further left. The box is then at least as large as
    // the view, so CalculateOffset finds a gap on one side of an axis at most.
    if (const float excess = view.width - b.width; excess > 0) {
        b.x -= excess * c.pivot.x;
        b.width = view.width;
    }
    if (const float excess = view.height - b.height; excess > 0) {
        b.y -= excess * c.pivot.y;
        b.height = view.height;
    }
    return b;
}

Vector2 ScrollRect::CalculateOffset(Vector2 delta) const {
    if (movementType == MovementType::Unrestricted || !content) return {};
    const Rect view = viewRect().rect();
    Rect b = ContentBounds(content->anchoredPosition);
    b.x += delta.x;
    b.y += delta.y;
    // The offset is in view space; the anchored position is in the content's
    // parent's space, which is the view in the usual set-up.
    Vector2 offset;
    if (horizontal) {
        // A view from 0 to 200 with the box starting at 30 gives -30, the shift that closes the
        // gap.
        if (b.x > view.x) offset.x = view.x - b.x;
        else if (b.x + b.width < view.x + view.width) offset.x = view.x + view.width - (b.x + b.width);
    }
    if (vertical) {
        if (b.y + b.height < view.y + view.height) offset.y = view.y + view.height - (b.y + b.height);
        else if (b.y > view.y) offset.y = view.y - b.y;
    }
    return offset;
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
    // Solves normalizedPosition for the box's corner: with both corners at 0 and 300 pixels
    // hidden, 0.5 shifts the content by -150. Content that fits the view stays where it is.
    if (b.width > view.width) a.x += (view.x - b.x) - std::clamp(position.x, 0.0f, 1.0f) * (b.width - view.width);
    if (b.height > view.height) a.y += (view.y - b.y) - std::clamp(position.y, 0.0f, 1.0f) * (b.height - view.height);
    content->anchoredPosition = a;
    velocity = {};
}

void ScrollRect::SetContentAnchoredPosition(Vector2 position) {
    if (!content) return;
    const Vector2 current = content->anchoredPosition;
    if (!horizontal) position.x = current.x;
    if (!vertical) position.y = current.y;
    content->anchoredPosition = position;
}

Vector2 ScrollRect::PointerInView(Vector2 screen) const { return viewRect().localToWorld().Inverse().Apply(screen); }

// A finger going down on the view catches a gliding content.
void ScrollRect::OnInitializePotentialDrag(PointerEventData&) { velocity = {}; }

void ScrollRect::OnBeginDrag(PointerEventData& data) {
    if (!content) return;
    dragging_ = true;
    // Drag positions are measured from this pair rather than from the last event, so the edge
    // corrections in OnDrag do not accumulate.
    pointerStart_ = PointerInView(data.position);
    contentStart_ = content->anchoredPosition;
}

void ScrollRect::OnDrag(PointerEventData& data) {
    if (!content || !dragging_) return;
    Vector2 position = contentStart_ + (PointerInView(data.position) - pointerStart_);
    const Vector2 offset = CalculateOffset(position - content->anchoredPosition);
    position = position + offset;
    if (movementType == MovementType::Elastic) {
        const Rect view = viewRect().rect();
        // The full correction was added above; this gives part of it back. An offset of -100 in a
        // view of 200 leaves the content about 43 pixels past the edge.
        if (offset.x != 0) position.x -= RubberDelta(offset.x, view.width);
        if (offset.y != 0) position.y -= RubberDelta(offset.y, view.height);
    }
    SetContentAnchoredPosition(position);
}

void ScrollRect::OnEndDrag(PointerEventData&) { dragging_ = false; }

void ScrollRect::OnScroll(PointerEventData& data) {
    if (!content) return;
    Vector2 delta = data.scrollDelta;
    delta.y *= -1;
    if (vertical && !horizontal) {
        // With one free axis the stronger wheel direction drives it, so a sideways wheel still
        // scrolls a vertical list.
        if (std::abs(delta.x) > std::abs(delta.y)) delta.y = delta.x;
        delta.x = 0;
    }
    if (horizontal && !vertical) {
        if (std::abs(delta.y) > std::abs(delta.x)) delta.x = delta.y;
        delta.y = 0;
    }
    scrolling_ = true;
    Vector2 position = content->anchoredPosition + delta * scrollSensitivity;
    if (movementType == MovementType::Clamped)
        position = position + CalculateOffset(position - content->anchoredPosition);
    SetContentAnchoredPosition(position);
}

void ScrollRect::LateUpdate() {
    if (!content) return;
    const float dt = Time::deltaTime();
    if (dt > 0) {
        const Vector2 offset = CalculateOffset({});
        if (!dragging_ && (!(offset == Vector2{}) || !(velocity == Vector2{}))) {
            Vector2 position = content->anchoredPosition;
            for (int axis = 0; axis < 2; ++axis) {
                float& p = axis == 0 ? position.x : position.y;
                float& v = axis == 0 ? velocity.x : velocity.y;
                const float off = axis == 0 ? offset.x : offset.y;
                if (movementType == MovementType::Elastic && off != 0) {
                    // The wheel springs back more gently than a drag.
                    const float smoothTime = scrolling_ ? elasticity * 3 : elasticity;
                    const float target = p + off;
                    p = SmoothDamp(p, target, v, smoothTime, dt);
                    // At a crawl the spring only creeps closer; a tenth of
                    // a pixel away it is there, and the view is at rest.
                    if (std::abs(v) < 1) {
                        v = 0;
                        if (std::abs(target - p) < 0.1f) p = target;
                    }
                } else if (inertia) {
                    // The rate is the share of speed kept per second, so the decay does not depend
                    // on the frame length: at 0.25, half a second keeps half the speed.
                    v *= std::pow(decelerationRate, dt);
                    if (std::abs(v) < 1) v = 0;
                    p += v * dt;
                } else {
                    v = 0;
                }
            }
            if (movementType == MovementType::Clamped)
                position = position + CalculateOffset(position - content->anchoredPosition);
            SetContentAnchoredPosition(position);
        }
        if (dragging_ && inertia && hasPrevious_) {
            // The speed of the drag, smoothed over about a tenth of a second.
            const Vector2 now = (content->anchoredPosition - previous_) * (1 / dt);
            // A frame of 0.02 s goes a fifth of the way to the new speed; from 0.1 s on the new
            // speed is taken whole. previous_ must still hold the last update's position here, so
            // it is renewed only further down.
            const float t = std::min(1.0f, dt * 10);
            velocity = velocity + (now - velocity) * t;
        }
    }
    scrolling_ = false;
    const Vector2 now = content->anchoredPosition;
    if (hasPrevious_ && now == previous_) return;
    // The first pass only records the position, so listeners are not called for the starting
    // place.
    const bool first = !hasPrevious_;
    hasPrevious_ = true;
    previous_ = now;
    if (!first) onValueChanged.Invoke(normalizedPosition());
}

}  // namespace engine::ui
