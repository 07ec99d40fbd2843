/*
 * Finds the camera in use and converts points between screen pixels and world units. Both
 * conversions share one scale and measure from the screen's centre, so each undoes the other, up
 * to rounding.
 */
#include "engine/ui/camera.h"

#include "engine/engine.h"
#include "engine/ui/canvas.h"

namespace engine::ui {

Camera* Camera::main() {
    for (const auto& root : Engine::Require().rootObjects()) {
        Camera* found = nullptr;
        ForEachInDrawingOrder(*root, [&](GameObject& o) {
            // The walk cannot be stopped early, so visits after the first match do nothing.
            if (found) return;
            if (auto c = o.GetComponent<Camera>(); c && c->isActiveAndEnabled()) found = c.get();
        });
        if (found) return found;
    }
    return nullptr;
}

float Camera::UnitsPerPixel() const {
    const float h = static_cast<float>(Screen::height());
    // At size 5 and height 1000 a pixel is 10 / 1000 = 0.01 units; the fallback of 1 keeps
    // WorldToScreenPoint from dividing by zero.
    return orthographicSize > 0 && h > 0 ? orthographicSize * 2 / h : 1.0f;
}

Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
    const float k = UnitsPerPixel();
    const float cx = static_cast<float>(Screen::width()) * 0.5f, cy = static_cast<float>(Screen::height()) * 0.5f;
    return {position.x + (screen.x - cx) * k, position.y + (screen.y - cy) * k, position.z + screen.z};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    const float k = UnitsPerPixel();
    const float cx = static_cast<float>(Screen::width()) * 0.5f, cy = static_cast<float>(Screen::height()) * 0.5f;
    return {cx + (world.x - position.x) / k, cy + (world.y - position.y) / k, world.z - position.z};
}

}  // namespace engine::ui
