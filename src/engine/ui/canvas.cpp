/*
 * Reads and sets the screen size in the shared UI world, lists canvases there as they awake, and
 * picks the outermost active ones in drawing order for drawing and hit tests.
 */
#include "engine/ui/canvas.h"

#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_world.h"

#include <algorithm>

namespace engine::ui {

int Screen::width() { return World().screenWidth; }
int Screen::height() { return World().screenHeight; }
void Screen::SetResolution(int width, int height) {
    if (width <= 0 || height <= 0) return;
    World().screenWidth = width;
    World().screenHeight = height;
}

Canvas::Canvas() = default;

Canvas* RootCanvasOf(const GameObject& object) {
    Canvas* root = nullptr;
    // The walk runs to the top of the tree and a later find replaces an earlier one, so the
    // outermost canvas wins.
    for (const GameObject* o = &object; o; o = o->parent().get())
        if (auto c = o->GetComponent<Canvas>()) root = c.get();
    return root;
}

void Canvas::Awake() {
    RectTransform::Of(gameObject());
    World().AddCanvas(*this);
}

std::vector<Canvas*> Canvas::ActiveCanvases() {
    std::vector<Canvas*> out;
    for (Canvas* c : World().canvases()) {
        if (!c->isActiveAndEnabled() || c->isDestroyPending()) continue;
        // A canvas inside another canvas is drawn as part of that one.
        bool nested = false;
        // A canvas above counts even when disabled, so one nested under it is not listed either.
        for (auto p = c->gameObject().parent(); p && !nested; p = p->parent())
            nested = p->GetComponent<Canvas>().alive();
        if (!nested) out.push_back(c);
    }
    // Stable, so canvases with equal sortingOrder keep their order in the world's list.
    std::stable_sort(out.begin(), out.end(), [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    return out;
}

}  // namespace engine::ui
