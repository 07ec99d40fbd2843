// Runs an action at every physics step.
#pragma once

#include "engine/behaviour.h"
#include "base/action.h"

class HelperFixUpdate : public engine::Behaviour {
public:
    Action<> act;

    void FixedUpdate() override {
        if (act) act();
    }
};
