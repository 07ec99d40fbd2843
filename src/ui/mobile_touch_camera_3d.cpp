#include "ui/mobile_touch_camera_3d.h"

#include "engine/space/space.h"
#include "engine/time.h"

#include <algorithm>
#include <limits>

using engine::space::Add;
using engine::space::Normalized;
using engine::space::Scale;
using engine::space::SqrMagnitude;
using engine::space::Sub;
using touch::Vector2;
using touch::Vector3;

MobileTouchCamera3D::MobileTouchCamera3D() { maxAutoScrollSpeed = 15; }

void MobileTouchCamera3D::OnFingerDown(Vector2) { scrollVelocity = {0, 0, 0}; }

void MobileTouchCamera3D::OnFingerUp() { isDraggingSceneObject = false; }

void MobileTouchCamera3D::OnDragStart(Vector2) {
    if (isDraggingSceneObject) return;
    scrollVelocity = {0, 0, 0};
    dragStartCamPos = position();
    isDragging = true;
    moveHistory.clear();
    targetPosition = position();
}

void MobileTouchCamera3D::OnDragUpdate(Vector2 start, Vector2 current, Vector2 correctionOffset) {
    if (isDraggingSceneObject) return;
    const Vector3 v = GetDragVector(start, current + correctionOffset);
    targetPosition = ClampToBoundaries(Sub(dragStartCamPos, v));
}

void MobileTouchCamera3D::OnDragStop(Vector2, Vector2) {
    if (isDraggingSceneObject) return;
    scrollVelocity = GetVelocityFromMoveHistory();
    if (SqrMagnitude(scrollVelocity) >= maxAutoScrollSpeed * maxAutoScrollSpeed)
        scrollVelocity = Scale(Normalized(scrollVelocity), maxAutoScrollSpeed);
    lastDragStopTime = engine::Time::realtimeSinceStartup();
    isDragging = false;
    moveHistory.clear();
}

void MobileTouchCamera3D::UpdatePosition(float dt) {
    if (isDragging || isPinching) {
        const Vector3 old = position();
        Vector3 next = targetPosition;
        if (enableSmoothing) {
            const float t = std::clamp(dt * camFollowFactor, 0.0f, 1.0f);
            next = {old.x + (targetPosition.x - old.x) * t, old.y + (targetPosition.y - old.y) * t,
                    old.z + (targetPosition.z - old.z) * t};
        }
        SetPosition(next);
        if (dt > 0) {
            moveHistory.push_back(Scale(Sub(old, position()), 1.0f / dt));
            if (moveHistory.size() >= 6) moveHistory.erase(moveHistory.begin());
        }
    }
    Vector3 p = position();
    p.x -= scrollVelocity.x * dt;
    p.z -= scrollVelocity.y * dt;
    SetPosition(ClampToBoundaries(p));
}

void MobileTouchCamera3D::DampVelocity() {
    const Vector3 v = scrollVelocity;
    if (!(SqrMagnitude(v) > std::numeric_limits<float>::denorm_min())) return;
    const float e = engine::Time::realtimeSinceStartup() - lastDragStopTime;
    const float k = std::clamp(2 * e, 0.0f, 1.0f);
    // The brake's length is k * e: 0.2 s after release it is 0.4 * 0.2 = 0.08, and half of that is
    // taken off. A brake as long as the velocity stops the glide.
    const Vector3 d = Scale(Normalized(v), k * e);
    if (SqrMagnitude(d) >= SqrMagnitude(v)) scrollVelocity = {0, 0, 0};
    else scrollVelocity = Sub(v, Scale(d, 0.5f));
}
