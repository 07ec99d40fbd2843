// Building small UI screens in tests: a canvas of a chosen size and
// rectangles placed by their screen corners.
#pragma once

#include "engine/game_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"

#include <string>

namespace support {

// A canvas object named "Canvas" on a screen of the given size.
engine::Handle<engine::GameObject> MakeCanvas(int width = 1080, int height = 1920);

// A child of `parent` covering the screen rectangle from (x, y) (bottom-left,
// y upwards) with size (w, h), anchored at the parent's bottom-left corner.
engine::Handle<engine::GameObject> MakeRect(const engine::Handle<engine::GameObject>& parent, std::string name, float x,
                                            float y, float w, float h);

// The same with an Image of that colour.
engine::Handle<engine::ui::Image> MakeImage(const engine::Handle<engine::GameObject>& parent, std::string name, float x,
                                            float y, float w, float h, engine::ui::Color color = {1, 1, 1, 1});

}  // namespace support
