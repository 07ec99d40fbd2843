/*
 * Turns pointer events into camera panning, zooming and gliding. TouchInputController tracks the
 * fingers and calls the camera's handlers, which do not move the camera but store a target
 * position, a wanted zoom and a glide velocity. Update then applies these: zoom first, then the
 * follow, then the glide. The follow records its speed in moveHistory, OnDragStop averages that
 * into scrollVelocity, and FixedUpdate slows it down.
 */
#include "touch/touch_camera.h"

#include "engine/time.h"

#include <algorithm>
#include <cmath>

namespace touch {

using engine::space::Add;
using engine::space::Camera3D;
using engine::space::Scale;
using engine::space::Sub;

namespace {
// Lower bound first: a boundary set with min above max pins the camera to
// min instead of reaching undefined behaviour in std::clamp.
float Within(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }
}  // namespace

// One slot more than the history keeps, since FollowTarget appends the new sample before it erases
// the oldest.
TouchCamera::TouchCamera() { moveHistory.reserve(kMoveHistoryLength + 1); }

void TouchCamera::Awake() {
    if (!gameObject().GetComponent<Camera3D>()) gameObject().AddComponent<Camera3D>();
    targetPosition = position();
}

// Looked up on each call and added when absent, so callers can use the reference unchecked, even
// before Awake.
Camera3D& TouchCamera::camera() const {
    auto c = gameObject().GetComponent<Camera3D>();
    if (!c) c = gameObject().AddComponent<Camera3D>();
    return *c;
}

Vector3 TouchCamera::position() const { return camera().transform().position; }
void TouchCamera::SetPosition(Vector3 p) { camera().transform().position = p; }

float TouchCamera::zoom() const {
    const Camera3D& c = camera();
    return c.orthographic ? c.orthographicSize : c.fieldOfView;
}

void TouchCamera::Update() {
    Camera3D& c = camera();
    // Below 0, no pinch has set a zoom yet and the camera's own value is only clamped: 75 with
    // limits 20 and 60 becomes 60. After the first pinch the stored zoom is written every frame,
    // over changes made elsewhere.
    const float z = Within(desiredZoom_ < 0 ? zoom() : desiredZoom_, camZoomMin, camZoomMax);
    (c.orthographic ? c.orthographicSize : c.fieldOfView) = z;
    UpdatePosition(engine::Time::deltaTime());
}

void TouchCamera::OnFingerDown(Vector2) { scrollVelocity = {0, 0, 0}; }

void TouchCamera::OnFingerUp() { isDraggingSceneObject = false; }

void TouchCamera::OnDragStart(Vector2) {
    if (isDraggingSceneObject) return;
    scrollVelocity = {0, 0, 0};
    dragStartCamPos = position();
    isDragging = true;
    moveHistory.clear();
    // Without this the follow would head for an old target until the first OnDragUpdate.
    targetPosition = position();
}

void TouchCamera::OnDragUpdate(Vector2 start, Vector2 current, Vector2 correctionOffset) {
    if (isDraggingSceneObject) return;
    // The camera moves against the finger: a drag of 3 along x from a start at x = 10 targets x =
    // 7. The offset cancels the drag threshold: pressed at 100 and noticed at 110, it is -10, so
    // the drag begins at zero.
    const Vector3 v = GetDragVector(start, current + correctionOffset);
    targetPosition = ClampToBoundaries(Sub(dragStartCamPos, v));
}

void TouchCamera::OnDragStop(Vector2, Vector2) {
    if (isDraggingSceneObject) return;
    scrollVelocity = GetVelocityFromMoveHistory();
    // Too fast a glide keeps its direction and loses length: with a cap of 60, (90, 120, 0)
    // becomes (36, 48, 0).
    if (engine::space::SqrMagnitude(scrollVelocity) >= maxAutoScrollSpeed * maxAutoScrollSpeed)
        scrollVelocity = Scale(engine::space::Normalized(scrollVelocity), maxAutoScrollSpeed);
    lastDragStopTime = engine::Time::realtimeSinceStartup();
    isDragging = false;
    moveHistory.clear();
}

void TouchCamera::OnPinchStart(float fingerDistance) {
    isPinching = true;
    pinchStartDistance_ = fingerDistance;
    pinchStartZoom_ = zoom();
    // FollowTarget also runs during a pinch, so an old target would pull the camera away.
    targetPosition = position();
}

// Zoom scales with the inverse of the finger distance: from zoom 40 at distance 100, spreading to
// 200 gives 20, and closing to 50 gives 80, clamped to 60 by default.
void TouchCamera::OnPinchUpdate(float fingerDistance) {
    if (!isPinching || pinchStartDistance_ <= 0 || fingerDistance <= 0) return;
    // Fingers apart: a narrower view (closer).
    desiredZoom_ = Within(pinchStartZoom_ * pinchStartDistance_ / fingerDistance, camZoomMin, camZoomMax);
}

void TouchCamera::OnPinchStop() { isPinching = false; }

void TouchCamera::FollowTarget(float dt) {
    if (!isDragging && !isPinching) return;
    const Vector3 old = position();
    Vector3 next = targetPosition;
    if (enableSmoothing) {
        // The share of the remaining way covered this frame: 0.02 s at factor 15 gives 0.3. The
        // cap at 1 makes a long frame land on the target instead of passing it.
        const float t = Within(dt * camFollowFactor, 0, 1);
        next = Add(old, Scale(Sub(targetPosition, old), t));
    }
    SetPosition(next);
    // No time passed, no speed to learn from.
    if (dt > 0) {
        // Old minus new, so the sample points against the camera's motion, and UpdatePosition
        // subtracts it to carry on the same way. Moving from x = 10 to 9.7 in 0.02 s records 15.
        moveHistory.push_back(Scale(Sub(old, next), 1.0f / dt));
        if (moveHistory.size() > kMoveHistoryLength) moveHistory.erase(moveHistory.begin());
    }
}

void TouchCamera::UpdatePosition(float dt) {
    FollowTarget(dt);
    // Glide along the plane's two axes.
    Vector3 p = position();
    // scrollVelocity holds the plane's two axes in x and y, so its y drives world z on the ground.
    if (cameraPlane == CameraPlane::XZ) {
        p.x -= scrollVelocity.x * dt;
        p.z -= scrollVelocity.y * dt;
    } else {
        p.x -= scrollVelocity.x * dt;
        p.y -= scrollVelocity.y * dt;
    }
    SetPosition(ClampToBoundaries(p));
}

void TouchCamera::DampVelocity() {
    // Slows by a fixed share per second, then stops below a crawl.
    const float keep = std::max(0.0f, 1.0f - 4.0f * engine::Time::fixedDeltaTime());
    // A 0.02 s step keeps 0.92 of the speed; a step of 0.25 s or more keeps none.
    scrollVelocity = Scale(scrollVelocity, keep);
    // Scaling alone would only creep towards zero, so speeds under 0.01 are cut off.
    if (engine::space::SqrMagnitude(scrollVelocity) < 1e-4f) scrollVelocity = {0, 0, 0};
}

engine::space::Plane TouchCamera::referencePlane() const {
    return cameraPlane == CameraPlane::XZ ? engine::space::Plane{{0, 1, 0}, -groundLevel}
                                          : engine::space::Plane{{0, 0, 1}, -groundLevel};
}

Vector3 TouchCamera::GetDragVector(Vector2 start, Vector2 current) const {
    const Camera3D& c = camera();
    const engine::space::Plane plane = referencePlane();
    // Both rays start from the camera as it stands now, so its own shift along the plane cancels
    // out and following the drag does not change the measured distance.
    const auto a = c.ScreenPointToRay(start), b = c.ScreenPointToRay(current);
    float da = 0, db = 0;
    if (!plane.Raycast(a, da) || !plane.Raycast(b, db)) return {0, 0, 0};
    return Sub(b.GetPoint(db), a.GetPoint(da));
}

// The axis along the plane's normal is left alone, such as the height over the ground.
Vector3 TouchCamera::ClampToBoundaries(Vector3 p) const {
    p.x = Within(p.x, boundaryMin.x, boundaryMax.x);
    if (cameraPlane == CameraPlane::XZ) p.z = Within(p.z, boundaryMin.y, boundaryMax.y);
    else p.y = Within(p.y, boundaryMin.y, boundaryMax.y);
    return p;
}

Vector3 TouchCamera::GetVelocityFromMoveHistory() const {
    if (moveHistory.empty()) return {0, 0, 0};
    Vector3 sum{0, 0, 0};
    for (const Vector3& s : moveHistory) sum = Add(sum, s);
    const Vector3 avg = Scale(sum, 1.0f / static_cast<float>(moveHistory.size()));
    return cameraPlane == CameraPlane::XZ ? Vector3{avg.x, avg.z, 0} : Vector3{avg.x, avg.y, 0};
}

// The input controller.

float TouchInputController::FingerDistance() const {
    if (fingers_.size() < 2) return 0;
    return (fingers_[0].position - fingers_[1].position).magnitude();
}

void TouchInputController::StopDrag(Vector2 at, Vector2 momentum) {
    if (dragFinger_ < 0) return;
    // Cleared first so that the end-drag event after the finger's up finds no drag. A second
    // OnDragStop would average an empty history and wipe out the glide.
    dragFinger_ = -1;
    if (TouchCamera* c = camera.get()) c->OnDragStop(at, momentum);
}

void TouchInputController::OnPointerDown(engine::ui::PointerEventData& e) {
    fingers_.push_back({e.pointerId, e.position});
    TouchCamera* c = camera.get();
    if (!c) return;
    c->OnFingerDown(e.position);
    // Only the second finger switches from drag to pinch; a third leaves the pinch as it is.
    if (fingers_.size() == 2) {
        StopDrag(e.position, {0, 0});
        c->OnPinchStart(FingerDistance());
    }
}

void TouchInputController::OnPointerUp(engine::ui::PointerEventData& e) {
    // The drag ends before the finger counts as up (the event system sends
    // end-drag after up).
    if (e.pointerId == dragFinger_) StopDrag(e.position, e.delta);
    std::erase_if(fingers_, [&](const Finger& f) { return f.id == e.pointerId; });
    TouchCamera* c = camera.get();
    if (!c) return;
    if (c->isPinching && fingers_.size() < 2) c->OnPinchStop();
    if (fingers_.empty()) c->OnFingerUp();
}

void TouchInputController::OnBeginDrag(engine::ui::PointerEventData& e) {
    TouchCamera* c = camera.get();
    if (!c || fingers_.size() != 1 || dragFinger_ >= 0) return;
    dragFinger_ = e.pointerId;
    dragStart_ = e.pressPosition;
    // The drag is noticed only past the threshold: measuring from where it
    // was noticed keeps the camera from jumping by the threshold.
    correction_ = e.pressPosition - e.position;
    c->OnDragStart(dragStart_);
}

void TouchInputController::OnDrag(engine::ui::PointerEventData& e) {
    // Positions are updated for every finger, not just the dragging one, because FingerDistance
    // reads the first two.
    for (Finger& f : fingers_)
        if (f.id == e.pointerId) f.position = e.position;
    TouchCamera* c = camera.get();
    if (!c) return;
    if (c->isPinching) c->OnPinchUpdate(FingerDistance());
    else if (e.pointerId == dragFinger_) c->OnDragUpdate(dragStart_, e.position, correction_);
}

void TouchInputController::OnEndDrag(engine::ui::PointerEventData& e) {
    if (e.pointerId == dragFinger_) StopDrag(e.position, e.delta);
}

}  // namespace touch
