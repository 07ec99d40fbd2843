// A one-shot behaviour: runs an action when it starts, then removes its
// scene object on its first frame update.
#pragma once

#include "engine/behaviour.h"
#include "base/action.h"

class RunActionOnStart : public engine::Behaviour {
public:
    // Runs `act` once, when a fresh behaviour starts (in a following frame).
    static void Run(Action<> act);

    Action<> onStartAction;

    void Start() override;
    void Update() override;
};
