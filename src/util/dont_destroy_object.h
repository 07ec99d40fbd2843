// Keeps its scene object across scene changes.
#pragma once

#include "engine/behaviour.h"

class DontDestroyObject : public engine::Behaviour {
public:
    void Awake() override { engine::Object::DontDestroyOnLoad(*this); }
};
