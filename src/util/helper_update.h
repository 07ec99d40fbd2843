// Runs an action every frame.
#pragma once

#include "engine/behaviour.h"
#include "base/action.h"

class HelperUpdate : public engine::Behaviour {
public:
    Action<> act;

    void Update() override {
        if (act) act();
    }
};
