// An orthographic camera for converting between the screen and the world:
// the screen's centre shows `position`, and the screen's height covers twice
// `orthographicSize` world units. A camera whose size is 0 maps screen pixels
// to world units one to one around its position.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/math.h"

namespace engine::ui {

class Camera final : public Behaviour {
public:
    Vector3 position;
    float orthographicSize = 5;

    // The first enabled camera, or null.
    static Camera* main();

    Vector3 ScreenToWorldPoint(Vector3 screen) const;
    Vector3 WorldToScreenPoint(Vector3 world) const;
    // World units per screen pixel.
    float UnitsPerPixel() const;
};

}  // namespace engine::ui
