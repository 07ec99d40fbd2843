/*
 * Answers pointer hit tests by turning the screen point into a world point and asking the object's
 * polygon, which is kept once found.
 */
#include "game_ui/non_rectangular_button.h"

#include "engine/ui/camera.h"

engine::Handle<engine::ui::PolygonCollider2D> NonRectangularButton::Polygon() {
    if (!areaPolygon) areaPolygon = GetComponent<engine::ui::PolygonCollider2D>();
    return areaPolygon;
}

bool NonRectangularButton::IsRaycastLocationValid(engine::ui::Vector2 screenPoint, engine::ui::Camera* eventCamera) {
    auto polygon = Polygon();
    if (!polygon) return false;
    // With no event camera, the screen coordinates themselves serve as world coordinates.
    const engine::ui::Vector3 world = eventCamera ? eventCamera->ScreenToWorldPoint({screenPoint.x, screenPoint.y, 0})
                                                  : engine::ui::Vector3(screenPoint);
    return polygon->OverlapPoint(world.xy());
}
