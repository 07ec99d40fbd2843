// The game's camera over the ground plane: the touch camera with a lower
// glide cap (15 units per second), a glide along world X and Z, and a
// damping that brakes harder the longer ago the drag was released.
#pragma once

#include "touch/touch_camera.h"

class MobileTouchCamera3D : public touch::TouchCamera {
public:
    MobileTouchCamera3D();

    void OnFingerDown(touch::Vector2 screen) override;
    void OnFingerUp() override;
    void OnDragStart(touch::Vector2 start) override;
    void OnDragUpdate(touch::Vector2 start, touch::Vector2 current, touch::Vector2 correctionOffset) override;
    void OnDragStop(touch::Vector2 stop, touch::Vector2 finalMomentum) override;
    // A zero time step records no move sample: it carries no speed, and
    // dividing by it would put infinities into the glide.
    void UpdatePosition(float dt) override;
    void DampVelocity() override;
};
