// A 2D polygon collider: a closed outline in the local space of its object's
// RectTransform (the world when the object has none), and its point test.
#pragma once

#include "engine/game_object.h"
#include "engine/ui/math.h"

#include <vector>

namespace engine::ui {

class PolygonCollider2D final : public Component {
public:
    std::vector<Vector2> points;
    Vector2 offset;

    // Whether the world point lies inside the polygon: a screen point, or,
    // under a canvas with a worldCamera, a point in that camera's world. Points on an edge or
    // a corner count as inside; a polygon of fewer than three points, or one
    // whose transform collapses it, contains nothing.
    bool OverlapPoint(Vector2 world) const;
};

// The same test in the polygon's own space.
bool PolygonContains(const std::vector<Vector2>& polygon, Vector2 p);

}  // namespace engine::ui
