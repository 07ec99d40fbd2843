// A scroll view: a content rectangle moved inside a viewport by dragging and
// by the scroll wheel, kept so that it covers the viewport (clamped: no
// elastic overshoot, no inertia). The normalised position is 0 at the left
// and bottom, 1 at the right and top. onValueChanged runs in LateUpdate of a
// frame in which the content moved, whoever moved it.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/event_system.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class ScrollRect : public Behaviour,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler,
                   public IScrollHandler {
public:
    Handle<RectTransform> content;
    // Null: the scroll view's own rectangle.
    Handle<RectTransform> viewport;
    bool horizontal = true;
    bool vertical = true;
    float scrollSensitivity = 1;
    UIEvent<Vector2> onValueChanged;

    RectTransform& viewRect() const;
    Vector2 normalizedPosition() const;
    void SetNormalizedPosition(Vector2 position);
    float horizontalNormalizedPosition() const { return normalizedPosition().x; }
    float verticalNormalizedPosition() const { return normalizedPosition().y; }
    bool dragging() const { return dragging_; }

    // Moves the content, clamped, as a drag would.
    void SetContentAnchoredPosition(Vector2 position);

    void OnBeginDrag(PointerEventData& data) override;
    void OnDrag(PointerEventData& data) override;
    void OnEndDrag(PointerEventData& data) override;
    void OnScroll(PointerEventData& data) override;
    void LateUpdate() override;

private:
    // The content's rectangle in the viewport's local space, at an anchored position.
    Rect ContentBounds(Vector2 anchored) const;
    Vector2 Clamp(Vector2 anchored) const;
    Vector2 PointerInView(Vector2 screen) const;

    bool dragging_ = false;
    Vector2 pointerStart_;
    Vector2 contentStart_;
    bool hasPrevious_ = false;
    Vector2 previous_;
};

}  // namespace engine::ui
