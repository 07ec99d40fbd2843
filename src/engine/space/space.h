// The little 3D the engine needs beside its flat UI: vector arithmetic on
// ui::Vector3, a ray and a plane, the transform of a 3D object and a camera
// that turns screen points into rays. Left-handed, y up, z forward: a camera
// with Euler angles (0, 0, 0) looks along +z; a positive x angle tips it
// down towards the ground. 3D objects have no parent chain: a Transform3D's
// position and angles are world values.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/math.h"

#include <cmath>

namespace engine::space {

using ui::Vector2;
using ui::Vector3;

inline Vector3 Add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 Sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 Scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float SqrMagnitude(Vector3 a) { return Dot(a, a); }
inline float Magnitude(Vector3 a) { return std::sqrt(SqrMagnitude(a)); }
// The unit vector along a, or zero when a is shorter than 1e-5.
inline Vector3 Normalized(Vector3 a) {
    const float m = Magnitude(a);
    return m > 1e-5f ? Scale(a, 1.0f / m) : Vector3{0, 0, 0};
}
// `v` turned by Euler angles in degrees: about z, then x, then y.
Vector3 Rotate(Vector3 v, Vector3 eulerDegrees);

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
    Vector3 GetPoint(float distance) const { return Add(origin, Scale(direction, distance)); }
};

// The points p with Dot(normal, p) + distance == 0.
struct Plane {
    Vector3 normal{0, 1, 0};
    float distance = 0;
    static Plane Through(Vector3 normal, Vector3 point) {
        const Vector3 n = Normalized(normal);
        return {n, -Dot(n, point)};
    }
    // Where the ray meets the plane, as a distance along it; false when the
    // ray runs parallel to the plane or points away from it.
    bool Raycast(const Ray& ray, float& enter) const;
};

// Where a 3D object is.
class Transform3D final : public Component {
public:
    Vector3 position;
    Vector3 eulerAngles;  // degrees
    // The object's Transform3D, adding one when it has none.
    static Handle<Transform3D> Of(GameObject& object);
    Vector3 forward() const { return Rotate({0, 0, 1}, eulerAngles); }
    Vector3 right() const { return Rotate({1, 0, 0}, eulerAngles); }
    Vector3 up() const { return Rotate({0, 1, 0}, eulerAngles); }
};

// A camera at its object's Transform3D, seeing the whole UI screen
// (ui::Screen). Perspective with a vertical field of view, or orthographic
// with half the screen's height covering orthographicSize units.
class Camera3D final : public Behaviour {
public:
    bool orthographic = false;
    float fieldOfView = 60;  // degrees, vertical
    float orthographicSize = 5;

    Transform3D& transform() const;
    // The ray from the camera through a screen point (pixels, y upwards).
    Ray ScreenPointToRay(Vector2 screen) const;
    // A world point on screen: x, y in pixels, z the distance along the view
    // direction (negative behind the camera).
    Vector3 WorldToScreenPoint(Vector3 world) const;
};

}  // namespace engine::space
