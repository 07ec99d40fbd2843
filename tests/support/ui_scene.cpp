/*
 * Builds engine objects for test scenes: a canvas whose screen resolution is set before it is
 * created, and named rectangles parented under a given object. MakeImage goes through MakeRect and
 * only adds the Image, so both place things alike.
 */
#include "support/ui_scene.h"

namespace support {

engine::Handle<engine::GameObject> MakeCanvas(int width, int height) {
    engine::ui::Screen::SetResolution(width, height);
    auto canvas = engine::GameObject::Create("Canvas");
    canvas->AddComponent<engine::ui::Canvas>();
    return canvas;
}

engine::Handle<engine::GameObject> MakeRect(const engine::Handle<engine::GameObject>& parent, std::string name, float x,
                                            float y, float w, float h) {
    auto o = engine::GameObject::Create(std::move(name));
    auto t = engine::ui::RectTransform::Of(*o);
    t->SetParent(parent, false);
    // With both anchors on one point, sizeDelta is the whole size, not a difference from the
    // parent's size.
    t->anchorMin = t->anchorMax = {0, 0};
    t->pivot = {0, 0};
    t->sizeDelta = {w, h};
    // Placed relative to the parent's bottom-left corner, in its space.
    t->anchoredPosition = {x, y};
    return o;
}

engine::Handle<engine::ui::Image> MakeImage(const engine::Handle<engine::GameObject>& parent, std::string name, float x,
                                            float y, float w, float h, engine::ui::Color color) {
    auto o = MakeRect(parent, std::move(name), x, y, w, h);
    auto image = o->AddComponent<engine::ui::Image>();
    image->color = color;
    return image;
}

}  // namespace support
