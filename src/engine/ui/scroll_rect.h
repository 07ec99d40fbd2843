// A scroll view: a content rectangle moved inside a viewport by dragging and
// by the scroll wheel, the way the engine's behaves:
//
// - movementType: Unrestricted (the content goes anywhere), Elastic (it may
//   be pulled past its bounds, against a growing resistance, and springs
//   back within about `elasticity` seconds once let go) or Clamped (it never
//   leaves its bounds). The bounds keep the content over the viewport;
//   content smaller than the viewport counts as the viewport's size, placed
//   by its pivot (a top-left pivot keeps it at the top-left).
// - inertia: a released drag keeps the content moving at the speed it had,
//   slowing by the factor `decelerationRate` per second, until it is below
//   one pixel per second.
// - Every LateUpdate, content that code moved or resized out of its bounds
//   is brought back (at once when clamped, springing when elastic).
//
// All of it runs on the game clock (Time::deltaTime), so --delta runs are
// reproducible. The normalised position is 0 at the left and bottom, 1 at the
// right and top. onValueChanged runs in LateUpdate of a frame in which the
// content moved, whoever moved it.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/event_system.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_event.h"

namespace engine::ui {

class ScrollRect : public Behaviour,
                   public IInitializePotentialDragHandler,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler,
                   public IScrollHandler {
public:
    enum class MovementType { Unrestricted = 0, Elastic = 1, Clamped = 2 };

    Handle<RectTransform> content;
    // Null: the scroll view's own rectangle.
    Handle<RectTransform> viewport;
    bool horizontal = true;
    bool vertical = true;
    MovementType movementType = MovementType::Elastic;
    // Seconds an elastic over-scroll takes, roughly, to spring back.
    float elasticity = 0.1f;
    bool inertia = true;
    // The fraction of its speed a gliding content keeps after one second.
    float decelerationRate = 0.135f;
    float scrollSensitivity = 1;
    // Pixels per second, in the content's parent's space.
    Vector2 velocity;
    UIEvent<Vector2> onValueChanged;

    RectTransform& viewRect() const;
    Vector2 normalizedPosition() const;
    void SetNormalizedPosition(Vector2 position);
    float horizontalNormalizedPosition() const { return normalizedPosition().x; }
    float verticalNormalizedPosition() const { return normalizedPosition().y; }
    bool dragging() const { return dragging_; }
    // Stops a glide or a spring at once.
    void StopMovement() { velocity = {}; }

    // Moves the content along the axes the view scrolls; the bounds are
    // applied in the next LateUpdate.
    void SetContentAnchoredPosition(Vector2 position);

    void OnInitializePotentialDrag(PointerEventData& data) override;
    void OnBeginDrag(PointerEventData& data) override;
    void OnDrag(PointerEventData& data) override;
    void OnEndDrag(PointerEventData& data) override;
    void OnScroll(PointerEventData& data) override;
    void LateUpdate() override;

private:
    // The content's rectangle in the viewport's local space, at an anchored
    // position, grown to at least the viewport's size about its pivot.
    Rect ContentBounds(Vector2 anchored) const;
    // What moving the content by `delta` from where it is would leave it out
    // of bounds by (zero when unrestricted).
    Vector2 CalculateOffset(Vector2 delta) const;
    Vector2 PointerInView(Vector2 screen) const;

    bool dragging_ = false;
    bool scrolling_ = false;
    Vector2 pointerStart_;
    Vector2 contentStart_;
    bool hasPrevious_ = false;
    Vector2 previous_;
};

}  // namespace engine::ui
