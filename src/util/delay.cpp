#include "util/delay.h"

#include "engine/game_object.h"

#include <vector>

namespace {

// The object and every object below it, parents before children.
void CollectTree(engine::GameObject& root, std::vector<engine::Handle<engine::GameObject>>& out) {
    out.push_back(root.handle());
    for (const auto& child : root.children()) {
        if (auto* c = child.get()) CollectTree(*c, out);
    }
}

void SetTreeActive(engine::GameObject& root, bool active) {
    std::vector<engine::Handle<engine::GameObject>> tree;
    CollectTree(root, tree);
    for (const auto& object : tree) {
        if (auto* o = object.get()) o->SetActive(active);
    }
}

}  // namespace

void Delay::Start() {
    SetTreeActive(gameObject(), false);
    // A task of this behaviour keeps running while its object is inactive.
    StartTask(Invoke(delayTime));
}

void Delay::DelayFunc() { SetTreeActive(gameObject(), true); }

engine::Task Delay::Invoke(double seconds) {
    auto delay = engine::WaitForSeconds(seconds);  // named: see unity_helper_behaviour.cpp
    co_await delay;
    DelayFunc();
}
