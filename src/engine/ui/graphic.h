// Graphics: UI components that build a mesh of coloured, textured triangles
// in their rectangle's local space. The mesh is rebuilt when asked for after
// something that shapes it changed: SetVerticesDirty(), the rectangle or the
// colour. A rebuild fills a VertexHelper through OnPopulateMesh, then runs the
// object's mesh effects (BaseMeshEffect) in attachment order.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/math.h"
#include "engine/ui/rect_transform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::ui {

class Camera;

struct UIVertex {
    Vector3 position;
    Color32 color;
    Vector2 uv0;  // texture coordinates, 0 to 1 across the graphic's texture
    friend bool operator==(const UIVertex&, const UIVertex&) = default;
};

// A built mesh: vertices and triangles (three indices each).
struct Mesh {
    std::vector<UIVertex> vertices;
    std::vector<int> indices;
};

// An alpha-only texture (a font's glyph atlas); graphics without one draw
// their vertex colours plainly.
struct Texture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> alpha;  // width·height bytes, rows top to bottom
    std::uint64_t version = 0;        // bumped when the pixels are laid out anew (coordinates change)
    std::uint64_t revision = 0;       // bumped on every change of the pixels
};

// Reads and writes the mesh being built: indexed vertices, or triangle
// streams (three vertices per triangle, shared corners repeated).
class VertexHelper {
public:
    int currentVertCount() const { return static_cast<int>(vertices_.size()); }
    int currentIndexCount() const { return static_cast<int>(indices_.size()); }
    void Clear() {
        vertices_.clear();
        indices_.clear();
    }
    void AddVert(const UIVertex& v) { vertices_.push_back(v); }
    void AddVert(Vector3 position, Color32 color, Vector2 uv0) { vertices_.push_back({position, color, uv0}); }
    void AddTriangle(int i0, int i1, int i2);
    // Room for `count` more quads, so a mesh of known size grows once.
    void ReserveQuads(std::size_t count) {
        vertices_.reserve(vertices_.size() + 4 * count);
        indices_.reserve(indices_.size() + 6 * count);
    }
    // Four corners in order; two triangles (0,1,2) and (2,3,0).
    void AddUIVertexQuad(const UIVertex quad[4]);
    // Appends the stream's vertices, each three one triangle.
    void AddUIVertexTriangleStream(const std::vector<UIVertex>& stream);
    // Replaces `stream` with the mesh as a triangle stream.
    void GetUIVertexStream(std::vector<UIVertex>& stream) const;
    void PopulateUIVertex(UIVertex& v, int i) const { v = vertices_.at(static_cast<std::size_t>(i)); }
    void SetUIVertex(const UIVertex& v, int i) { vertices_.at(static_cast<std::size_t>(i)) = v; }
    void FillMesh(Mesh& mesh) const&;
    // The same from a helper that is done with: its buffers move over.
    void FillMesh(Mesh& mesh) &&;

private:
    std::vector<UIVertex> vertices_;
    std::vector<int> indices_;
};

// A component that decides whether a pointer at a screen point hits its
// object's graphic (the graphic itself may be one).
class ICanvasRaycastFilter {
public:
    virtual ~ICanvasRaycastFilter() = default;
    virtual bool IsRaycastLocationValid(Vector2 screenPoint, Camera* eventCamera) = 0;
};

class Graphic : public Behaviour {
public:
    Graphic();
    ~Graphic() override;

    Color color{1, 1, 1, 1};
    // Pointer events hit-test this graphic.
    bool raycastTarget = true;
    // The legacy mesh generation: the mesh is kept as a plain triangle stream
    // (every triangle its own three vertices) instead of indexed vertices.
    bool useLegacyMeshGeneration = false;

    RectTransform& rectTransform() const;
    // The mesh, rebuilt first when something shaped it since the last build.
    const Mesh& mesh();
    // Forces the next mesh() to rebuild.
    void SetVerticesDirty() { dirty_ = true; }
    void Rebuild();
    // Number of rebuilds so far (tests, benchmarks).
    std::uint64_t rebuildCount() const { return rebuilds_; }

    virtual const Texture* mainTexture() { return nullptr; }
    // Whether a pointer at this screen point hits the graphic: inside its
    // rectangle and every mask above it (rect_mask.h), and every raycast
    // filter on its object agrees.
    bool Raycast(Vector2 screenPoint, Camera* eventCamera);

    void OnEnable() override { dirty_ = true; }

protected:
    // Fills the mesh; the default is the rectangle in the graphic's colour.
    virtual void OnPopulateMesh(VertexHelper& vh);
    // Subclasses whose own fields shape the mesh say whether they changed
    // since the last build.
    virtual bool MeshInputsChanged() { return false; }

private:
    Mesh mesh_;
    bool dirty_ = true;
    bool built_ = false;
    Rect builtRect_;
    Color builtColor_;
    const Texture* builtTexture_ = nullptr;
    std::uint64_t builtTextureVersion_ = 0;
    std::uint64_t rebuilds_ = 0;
};

// The base of mesh effects: ModifyMesh runs on the graphic's vertex helper at
// every rebuild of the mesh of the graphic on the same object. Every effect
// is asked, enabled or not, so an effect checks IsActive() itself; enabling
// or disabling one rebuilds the mesh.
class BaseMeshEffect : public Behaviour {
public:
    virtual void ModifyMesh(VertexHelper& vh) = 0;
    // Enabled and on an active object.
    bool IsActive() const { return isActiveAndEnabled(); }
    Handle<Graphic> graphic() const { return GetComponent<Graphic>(); }
    void OnEnable() override;
    void OnDisable() override;
};

// A plain rectangle of the graphic's colour.
class Image : public Graphic {};

}  // namespace engine::ui
