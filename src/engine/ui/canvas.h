// The canvas: the root of a UI tree, as large as the screen. Graphics under an
// active canvas are drawn (snapshots) and hit-tested (the event system) in
// drawing order: canvases by sortingOrder, then depth-first through the tree,
// children after their parent, in child order.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/math.h"

#include <vector>

namespace engine::ui {

class Camera;

// The screen the UI is laid out on: `virelune run --screen WIDTHxHEIGHT`, else
// the device profile's "screen" section, else 1080x1920. Main thread only.
class Screen {
public:
    static int width();
    static int height();
    static void SetResolution(int width, int height);
};

class Canvas final : public Behaviour {
public:
    Canvas();
    void Awake() override;
    int sortingOrder = 0;
    // The camera pointer positions are converted with for raycast filters;
    // null: the screen itself (an overlay canvas).
    Handle<Camera> worldCamera;

    // Live, active canvases in drawing order.
    static std::vector<Canvas*> ActiveCanvases();
};

// The outermost canvas above the object (the object's own included), or null.
Canvas* RootCanvasOf(const GameObject& object);

// Visits every active object of a canvas's tree in drawing order.
template <typename F>
void ForEachInDrawingOrder(GameObject& root, F&& visit) {
    if (!root.activeInHierarchy()) return;
    visit(root);
    for (const auto& child : root.children())
        if (auto* c = child.get()) ForEachInDrawingOrder(*c, visit);
}

}  // namespace engine::ui
