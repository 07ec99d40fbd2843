/*
 * Gives the action a scene object of its own, whose Start runs it and whose Update destroys that
 * object.
 */
#include "util/run_action_on_start.h"

#include "engine/game_object.h"

void RunActionOnStart::Run(Action<> act) {
    // The engine's default name for a new scene object.
    auto object = engine::GameObject::Create("New Game Object");
    object->AddComponent<RunActionOnStart>()->onStartAction = std::move(act);
}

void RunActionOnStart::Start() {
    // Taken out first, so the field is already empty while the action runs.
    Action<> act = std::move(onStartAction);
    onStartAction = nullptr;
    if (act) act();
}

void RunActionOnStart::Update() { engine::Object::Destroy(gameObject()); }
