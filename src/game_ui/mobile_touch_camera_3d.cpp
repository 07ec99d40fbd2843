/*
 * Moves the camera by target following and leftover glide, then keeps it inside the boundaries,
 * while DampVelocity wears the glide down.
 */
#include "game_ui/mobile_touch_camera_3d.h"

#include "engine/space/space.h"
#include "engine/time.h"

#include <algorithm>
#include <limits>

using engine::space::Normalized;
using engine::space::Scale;
using engine::space::SqrMagnitude;
using engine::space::Sub;
using touch::Vector3;

MobileTouchCamera3D::MobileTouchCamera3D() { maxAutoScrollSpeed = 15; }

void MobileTouchCamera3D::UpdatePosition(float dt) {
    FollowTarget(dt);
    // Along world X and Z whatever the package's plane.
    Vector3 p = position();
    p.x -= scrollVelocity.x * dt;
    p.z -= scrollVelocity.y * dt;
    SetPosition(ClampToBoundaries(p));
}

void MobileTouchCamera3D::DampVelocity() {
    const Vector3 v = scrollVelocity;
    if (!(SqrMagnitude(v) > std::numeric_limits<float>::denorm_min())) return;
    const float e = engine::Time::realtimeSinceStartup() - lastDragStopTime;
    // With e = 0.25 s, k is 0.5 and d is 0.125 long, so this call takes 0.0625 off the speed. From
    // 0.5 s on k stays 1.
    const float k = std::clamp(2 * e, 0.0f, 1.0f);
    const Vector3 d = Scale(Normalized(v), k * e);
    // Stopping once d is as long as the velocity keeps the subtraction from reversing the glide.
    if (SqrMagnitude(d) >= SqrMagnitude(v)) scrollVelocity = {0, 0, 0};
    else scrollVelocity = Sub(v, Scale(d, 0.5f));
}
