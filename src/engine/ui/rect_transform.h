// RectTransform: where a UI object sits. Its rectangle follows from the
// parent's rectangle, its anchors, pivot, anchored position and size delta;
// its place on screen from the chain of local position, rotation and scale up
// to the canvas. Everything is computed when asked, from the stored values, so
// a parent that moves or resizes carries its children without notification.
//
// Coordinates: a rectangle is given in the object's local space relative to
// its pivot, y upwards; a root canvas's local space is the screen's, with the
// origin at the bottom-left corner (engine::ui::Screen).
#pragma once

#include "engine/game_object.h"
#include "engine/ui/math.h"

namespace engine::ui {

class RectTransform final : public Component {
public:
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 pivot{0.5f, 0.5f};
    Vector2 anchoredPosition;
    Vector2 sizeDelta{100, 100};
    float localPositionZ = 0;
    float localRotation = 0;  // degrees about the z axis, counter-clockwise
    // Degrees about the x and y axes (applied before the z rotation): kept
    // for animations and scripts; the UI is drawn flat, without them.
    float localTiltX = 0, localTiltY = 0;
    Vector3 localScale{1, 1, 1};

    Vector3 localEulerAngles() const { return {localTiltX, localTiltY, localRotation}; }
    void SetLocalEulerAngles(Vector3 euler) {
        localTiltX = euler.x;
        localTiltY = euler.y;
        localRotation = euler.z;
    }

    // The object's RectTransform, adding one when it has none.
    static Handle<RectTransform> Of(GameObject& object);

    // The parent object's RectTransform, or null.
    RectTransform* parentRect() const;
    // The rectangle in local space, relative to the pivot.
    Rect rect() const;
    // The position of the pivot in the parent's local space.
    Vector3 localPosition() const;
    void SetLocalPosition(Vector3 position);
    // Local space to screen.
    Affine2D localToWorld() const;
    Vector2 position() const { return localToWorld().Apply({0, 0}); }
    void SetPosition(Vector2 world);
    // The four corners on screen: bottom-left, top-left, top-right, bottom-right.
    void GetWorldCorners(Vector2 out[4]) const;
    // Whether a screen point lies inside the rectangle (edges included).
    bool ContainsScreenPoint(Vector2 screen) const;

    // Sets the size along one axis (0: x, 1: y) as the size delta that gives it.
    void SetSizeWithCurrentAnchors(int axis, float size);

    // Moves the object under another (null: the root). With worldPositionStays
    // (the default) the object keeps its place, rotation and scale on screen.
    void SetParent(const Handle<GameObject>& parent, bool worldPositionStays = true);

private:
    // Where anchoredPosition is measured from, in the parent's local space.
    Vector2 AnchorReference() const;
};

}  // namespace engine::ui
