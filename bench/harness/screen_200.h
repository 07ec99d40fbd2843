// The screen the UI benchmarks draw: 200 graphics on a 1080x1920 canvas, 150
// images and 50 labels in a grid, each object named "G<i>".
#pragma once

#include "engine/game_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"

#include <string>
#include <vector>

namespace harness {

// Builds it in the current engine; returns the 200 objects in order.
inline std::vector<engine::Handle<engine::GameObject>> BuildScreen200() {
    using namespace engine::ui;
    std::vector<engine::Handle<engine::GameObject>> objects;
    auto canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<Canvas>();
    for (int i = 0; i < 200; ++i) {
        auto object = engine::GameObject::Create("G" + std::to_string(i));
        auto t = RectTransform::Of(*object);
        t->SetParent(canvas, false);
        t->anchorMin = t->anchorMax = t->pivot = {0, 0};
        t->sizeDelta = {200, 90};
        t->anchoredPosition = {static_cast<float>((i % 5) * 216), static_cast<float>((i / 5) * 48)};
        if (i % 4 == 3) {
            auto text = object->AddComponent<Text>();
            text->text = "Label " + std::to_string(i);
            text->fontSize = 28;
        } else {
            object->AddComponent<Image>()->color = {0.1f * static_cast<float>(i % 10), 0.5f, 0.8f, 1};
        }
        objects.push_back(object);
    }
    return objects;
}

}  // namespace harness
