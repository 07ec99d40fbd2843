// The game's camera over the ground plane: the touch camera with a lower
// glide cap (15 units per second), a glide along world X and Z, and a
// damping that brakes harder the longer ago the drag was released.
#pragma once

#include "touch/touch_camera.h"

class MobileTouchCamera3D : public touch::TouchCamera {
public:
    MobileTouchCamera3D();

    // The package's drag handlers serve as they are (its glide cap is the
    // one this camera needs); the glide and its damping are its own. A zero
    // time step records no move sample: it carries no speed, and dividing by
    // it would put infinities into the glide.
    void UpdatePosition(float dt) override;
    void DampVelocity() override;
};
