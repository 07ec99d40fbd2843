// Reveals its scene object `delayTime` seconds of game time after it starts:
// at start the object and all its children are deactivated, and DelayFunc
// activates them again when the time is up.
#pragma once

#include "engine/behaviour.h"

class Delay : public engine::Behaviour {
public:
    float delayTime = 1.0f;

    void Start() override;
    // Activates the scene object and all its children.
    void DelayFunc();

private:
    engine::Task Invoke(double seconds);
};
