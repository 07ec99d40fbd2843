/*
 * Rotates vectors, meets rays with planes and converts between screen pixels and world space. Both
 * camera conversions take the view size from ScreenView and the axes from Transform3D, passing
 * through a range of -1 to 1 across the screen. They mirror each other, so a change to one formula
 * needs the same change in the other.
 */
#include "engine/space/space.h"

#include "engine/ui/canvas.h"

#include <algorithm>

namespace engine::space {

namespace {
constexpr float kDegToRad = 3.14159265358979f / 180.0f;

struct View {
    float width, height, aspect, tanHalf;
};
// The size is at least 1 to avoid dividing by zero, and the angle stays below 180 degrees, where
// the tangent of its half has no finite value.
View ScreenView(const Camera3D& c) {
    const float w = static_cast<float>(std::max(1, ui::Screen::width()));
    const float h = static_cast<float>(std::max(1, ui::Screen::height()));
    const float fov = std::clamp(c.fieldOfView, 0.01f, 179.0f);
    return {w, h, w / h, std::tan(fov * 0.5f * kDegToRad)};
}
}  // namespace

// The order of turns matters. With angles (90, 0, 0), (0, 0, 1) becomes (0, -1, 0), straight down.
Vector3 Rotate(Vector3 v, Vector3 e) {
    const float cz = std::cos(e.z * kDegToRad), sz = std::sin(e.z * kDegToRad);
    v = {v.x * cz - v.y * sz, v.x * sz + v.y * cz, v.z};
    const float cx = std::cos(e.x * kDegToRad), sx = std::sin(e.x * kDegToRad);
    v = {v.x, v.y * cx - v.z * sx, v.y * sx + v.z * cx};
    const float cy = std::cos(e.y * kDegToRad), sy = std::sin(e.y * kDegToRad);
    return {v.x * cy + v.z * sy, v.y, -v.x * sy + v.z * cy};
}

bool Plane::Raycast(const Ray& ray, float& enter) const {
    const float along = Dot(ray.direction, normal);
    const float from = -Dot(ray.origin, normal) - distance;
    if (std::abs(along) < 1e-6f) {
        enter = 0;
        return false;
    }
    // Solves the plane equation along the ray: from (0, 10, 0) heading (0, -1, 0) to the plane y =
    // 0, `from` and `along` are -10 and -1, giving 10. A negative result is still stored, and an
    // origin on the plane returns false.
    enter = from / along;
    return enter > 0;
}

Handle<Transform3D> Transform3D::Of(GameObject& object) {
    if (auto t = object.GetComponent<Transform3D>()) return t;
    return object.AddComponent<Transform3D>();
}

Transform3D& Camera3D::transform() const { return *Transform3D::Of(gameObject()); }

Ray Camera3D::ScreenPointToRay(Vector2 screen) const {
    const Transform3D& t = transform();
    const View v = ScreenView(*this);
    const float nx = screen.x / v.width * 2 - 1, ny = screen.y / v.height * 2 - 1;
    if (orthographic) {
        const Vector3 offset =
            Add(Scale(t.right(), nx * orthographicSize * v.aspect), Scale(t.up(), ny * orthographicSize));
        return {Add(t.position, offset), t.forward()};
    }
    // A point one unit ahead, where tanHalf is half the visible height.
    const Vector3 local{nx * v.tanHalf * v.aspect, ny * v.tanHalf, 1};
    return {t.position, Normalized(Rotate(local, t.eulerAngles))};
}

Vector3 Camera3D::WorldToScreenPoint(Vector3 world) const {
    const Transform3D& t = transform();
    const View v = ScreenView(*this);
    const Vector3 d = Sub(world, t.position);
    const float x = Dot(d, t.right()), y = Dot(d, t.up()), z = Dot(d, t.forward());
    float nx, ny;
    if (orthographic) {
        nx = x / (orthographicSize * v.aspect);
        ny = y / orthographicSize;
    } else {
        // Keeps the division finite near the camera's plane. Behind the camera x and y come out
        // mirrored, so check z first.
        const float depth = std::abs(z) > 1e-6f ? z : 1e-6f;
        nx = x / (depth * v.tanHalf * v.aspect);
        ny = y / (depth * v.tanHalf);
    }
    return {(nx + 1) * 0.5f * v.width, (ny + 1) * 0.5f * v.height, z};
}

}  // namespace engine::space
