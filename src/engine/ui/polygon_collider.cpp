#include "engine/ui/polygon_collider.h"

#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {

bool PolygonContains(const std::vector<Vector2>& polygon, Vector2 p) {
    const std::size_t n = polygon.size();
    if (n < 3) return false;
    bool inside = false;
    // j trails i by one, starting at the last point, so the closing edge is tested too.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vector2 a = polygon[i], b = polygon[j];
        // On the edge: collinear with it and within its bounding box.
        const double cross = (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
        const double length = std::hypot(double(b.x) - a.x, double(b.y) - a.y);
        // The cross product is distance times edge length, so scaling the tolerance by length
        // keeps it near 1e-6 units from the line for edges of length 1 or more.
        if (std::abs(cross) <= 1e-6 * std::max(1.0, length) && p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) &&
            p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y))
            return true;
        // Even-odd crossing test on a ray to the right.
        if ((a.y > p.y) != (b.y > p.y)) {
            // The edge straddles p.y, so the divisor cannot be zero. In the square from (0, 0) to
            // (4, 4), point (1, 2) has only the crossing at x = 4 to its right: one flip, inside.
            const double x = a.x + (double(p.y) - a.y) * (double(b.x) - a.x) / (double(b.y) - a.y);
            if (double(p.x) < x) inside = !inside;
        }
    }
    return inside;
}

bool PolygonCollider2D::OverlapPoint(Vector2 world) const {
    if (points.size() < 3) return false;
    Vector2 local = world;
    if (auto t = gameObject().GetComponent<RectTransform>()) {
        const Affine2D m = t->localToWorld();
        if (m.Determinant() == 0) return false;
        // Rectangles are laid out on the screen; under a canvas seen through
        // a camera, the world point is in the camera's units and goes back
        // to the screen first.
        Vector2 screen = world;
        if (const Canvas* canvas = RootCanvasOf(gameObject()))
            if (const Camera* camera = canvas->worldCamera.get()) screen = camera->WorldToScreenPoint(world).xy();
        local = m.Inverse().Apply(screen);
    }
    return PolygonContains(points, local - offset);
}

}  // namespace engine::ui
