// The touch camera: a camera behaviour driven by touch (drag to pan, pinch
// to zoom) over a reference plane, kept inside boundaries, following its
// target gradually when smoothing is on, and gliding on after a released
// drag. Subclasses change its defaults and replace the virtual handlers.
//
// Touch reaches it through a TouchInputController on a surface object that
// takes raycasts (typically a full-screen transparent image behind the rest
// of the UI), so buttons above the surface keep their touches.
//
// Zoom is the camera's field of view in degrees (the orthographic size for an
// orthographic camera), kept within [camZoomMin, camZoomMax].
#pragma once

#include "engine/behaviour.h"
#include "engine/space/space.h"
#include "engine/ui/event_system.h"

#include <vector>

namespace touch {

using engine::ui::Vector2;
using engine::ui::Vector3;

// The plane the camera pans over.
enum class CameraPlane { XZ, XY };

class TouchCamera : public engine::Behaviour {
public:
    TouchCamera();

    // Settings (script-facing).
    float camZoomMin = 20;
    float camZoomMax = 60;
    // Boundaries of the camera position on the plane's two axes (x, z on
    // the ground; x, y on XY).
    Vector2 boundaryMin{-1000, -1000};
    Vector2 boundaryMax{1000, 1000};
    float camFollowFactor = 15;
    bool enableSmoothing = true;
    CameraPlane cameraPlane = CameraPlane::XZ;
    float groundLevel = 0;  // the plane's offset along its normal

    // State (named by role; read by tests and subclasses).
    Vector3 scrollVelocity;
    float lastDragStopTime = 0;
    Vector3 dragStartCamPos;
    Vector3 targetPosition;
    bool isDragging = false;
    bool isPinching = false;
    bool isDraggingSceneObject = false;
    float maxAutoScrollSpeed = 60;
    std::vector<Vector3> moveHistory;

    void Awake() override;
    // The zoom, then the position (UpdatePosition with the frame's delta).
    void Update() override;
    void FixedUpdate() override { DampVelocity(); }

    engine::space::Camera3D& camera() const;
    Vector3 position() const;
    void SetPosition(Vector3 p);
    float zoom() const;

    // Touch handlers, called by the input controller.
    virtual void OnFingerDown(Vector2 screen);
    virtual void OnFingerUp();
    virtual void OnDragStart(Vector2 start);
    virtual void OnDragUpdate(Vector2 start, Vector2 current, Vector2 correctionOffset);
    virtual void OnDragStop(Vector2 stop, Vector2 finalMomentum);
    void OnPinchStart(float fingerDistance);
    void OnPinchUpdate(float fingerDistance);
    void OnPinchStop();
    // A scene object is being dragged: camera drags are ignored until the
    // finger goes up.
    void OnDragSceneObject() { isDraggingSceneObject = true; }

    // The per-frame follow and glide; the per-physics-step slowing.
    virtual void UpdatePosition(float dt);
    virtual void DampVelocity();

    // The world displacement on the reference plane between two screen
    // points; zero when either ray misses the plane.
    Vector3 GetDragVector(Vector2 start, Vector2 current) const;
    Vector3 ClampToBoundaries(Vector3 p) const;
    // The average of the move history on the plane's two axes, as (first,
    // second, 0); zero when the history is empty.
    Vector3 GetVelocityFromMoveHistory() const;
    engine::space::Plane referencePlane() const;

protected:
    // While a drag or pinch is on: moves towards the target (gradually when
    // smoothing is on) and records the move in the history. The first half
    // of UpdatePosition, for subclasses that glide their own way.
    void FollowTarget(float dt);

    static constexpr std::size_t kMoveHistoryLength = 5;
    float pinchStartDistance_ = 0;
    float pinchStartZoom_ = 0;
    float desiredZoom_ = -1;  // below 0: the camera's own zoom
};

// Turns the event system's pointer events on its object into the camera's
// touch handlers: one finger drags, two pinch.
class TouchInputController final : public engine::Behaviour,
                                   public engine::ui::IPointerDownHandler,
                                   public engine::ui::IPointerUpHandler,
                                   public engine::ui::IBeginDragHandler,
                                   public engine::ui::IDragHandler,
                                   public engine::ui::IEndDragHandler {
public:
    engine::Handle<TouchCamera> camera;

    void OnPointerDown(engine::ui::PointerEventData& e) override;
    void OnPointerUp(engine::ui::PointerEventData& e) override;
    void OnBeginDrag(engine::ui::PointerEventData& e) override;
    void OnDrag(engine::ui::PointerEventData& e) override;
    void OnEndDrag(engine::ui::PointerEventData& e) override;

private:
    struct Finger {
        int id;
        Vector2 position;
    };
    float FingerDistance() const;
    void StopDrag(Vector2 at, Vector2 momentum);
    std::vector<Finger> fingers_;
    int dragFinger_ = -1;
    Vector2 dragStart_;
    Vector2 correction_;
};

}  // namespace touch
