/*
 * Builds and caches the triangle mesh of a UI graphic and decides whether a pointer hits it.
 * Asking for the mesh compares the graphic with what was recorded at the last build, and on a
 * difference fills a VertexHelper, passes it through the object's mesh effects and moves the
 * result into the cached mesh. Code that changes the shape in a way this comparison cannot see
 * must call SetVerticesDirty.
 */
#include "engine/ui/graphic.h"

#include "engine/ui/rect_mask.h"

#include <stdexcept>
#include <utility>

namespace engine::ui {

void VertexHelper::AddTriangle(int i0, int i1, int i2) {
    indices_.push_back(i0);
    indices_.push_back(i1);
    indices_.push_back(i2);
}

void VertexHelper::AddUIVertexQuad(const UIVertex quad[4]) {
    // Taken before the corners are added: with 4 vertices present, the triangles are (4,5,6) and
    // (6,7,4).
    const int base = currentVertCount();
    for (int i = 0; i < 4; ++i) vertices_.push_back(quad[i]);
    AddTriangle(base, base + 1, base + 2);
    AddTriangle(base + 2, base + 3, base);
}

// Streams are the mesh effects' working form, rebuilt at every mesh change:
// they are copied in bulk rather than vertex by vertex.
void VertexHelper::AddUIVertexTriangleStream(const std::vector<UIVertex>& stream) {
    const int base = currentVertCount();
    vertices_.insert(vertices_.end(), stream.begin(), stream.end());
    // A stream of 7 vertices adds all 7 but only 6 indices.
    const std::size_t whole = stream.size() / 3 * 3;  // a trailing partial triangle draws nothing
    const std::size_t at = indices_.size();
    indices_.resize(at + whole);
    int* out = indices_.data() + at;
    for (std::size_t i = 0; i < whole; ++i) out[i] = base + static_cast<int>(i);
}

void VertexHelper::GetUIVertexStream(std::vector<UIVertex>& stream) const {
    stream.resize(indices_.size());
    const std::size_t count = vertices_.size();
    UIVertex* out = stream.data();
    for (std::size_t k = 0; k < indices_.size(); ++k) {
        // A negative index turns into a huge unsigned one, so the single comparison below catches
        // it too.
        const auto i = static_cast<std::size_t>(indices_[k]);
        if (i >= count) throw std::out_of_range("VertexHelper: a triangle refers to no vertex");
        out[k] = vertices_[i];
    }
}

void VertexHelper::FillMesh(Mesh& mesh) const& {
    mesh.vertices = vertices_;
    mesh.indices = indices_;
}

void VertexHelper::FillMesh(Mesh& mesh) && {
    mesh.vertices = std::move(vertices_);
    mesh.indices = std::move(indices_);
    // Moved-from vectors have no promised contents, so clearing leaves the helper empty and
    // usable.
    Clear();
}

Graphic::Graphic() = default;
Graphic::~Graphic() = default;

RectTransform& Graphic::rectTransform() const { return *RectTransform::Of(gameObject()); }

const Mesh& Graphic::mesh() {
    const Texture* texture = mainTexture();
    // MeshInputsChanged is reached only when nothing before it has changed, so an override cannot
    // count on being called each time.
    const bool changed = dirty_ || !built_ || rectTransform().rect() != builtRect_ || color != builtColor_ ||
                         texture != builtTexture_ || (texture && texture->version != builtTextureVersion_) ||
                         MeshInputsChanged();
    if (changed) Rebuild();
    return mesh_;
}

void Graphic::Rebuild() {
    VertexHelper vh;
    OnPopulateMesh(vh);
    for (auto& effect : gameObject().GetComponents<BaseMeshEffect>())
        if (auto* e = effect.get()) e->ModifyMesh(vh);
    // Runs after the effects, so it splits their output as well: a quad's 4 vertices become 6.
    if (useLegacyMeshGeneration) {
        std::vector<UIVertex> stream;
        vh.GetUIVertexStream(stream);
        vh.Clear();
        vh.AddUIVertexTriangleStream(stream);
    }
    std::move(vh).FillMesh(mesh_);
    // The record is taken after filling, so a texture version raised while filling counts as
    // built. An exception before this point leaves the old mesh and record in place.
    builtRect_ = rectTransform().rect();
    builtColor_ = color;
    const Texture* texture = mainTexture();
    builtTexture_ = texture;
    builtTextureVersion_ = texture ? texture->version : 0;
    dirty_ = false;
    built_ = true;
    ++rebuilds_;
}

void Graphic::OnPopulateMesh(VertexHelper& vh) {
    const Rect r = rectTransform().rect();
    const Color32 c = Color32::From(color);
    const UIVertex quad[4] = {
        {{r.x, r.y, 0}, c, {0, 0}},
        {{r.x, r.y + r.height, 0}, c, {0, 1}},
        {{r.x + r.width, r.y + r.height, 0}, c, {1, 1}},
        {{r.x + r.width, r.y, 0}, c, {1, 0}},
    };
    vh.AddUIVertexQuad(quad);
}

// The tests on the graphic itself and its masks come first, and the first filter to refuse ends
// the search. A disabled filter has no say.
bool Graphic::Raycast(Vector2 screenPoint, Camera* eventCamera) {
    if (!raycastTarget || !isActiveAndEnabled()) return false;
    if (!rectTransform().ContainsScreenPoint(screenPoint)) return false;
    if (!PassesMasks(gameObject(), screenPoint)) return false;
    for (auto& c : gameObject().GetComponents<Component>()) {
        auto* filter = dynamic_cast<ICanvasRaycastFilter*>(c.get());
        if (!filter) continue;
        if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->enabled()) continue;
        if (!filter->IsRaycastLocationValid(screenPoint, eventCamera)) return false;
    }
    return true;
}

// Nothing that mesh() compares shows an effect being switched on or off, so the graphic is marked
// here; without a graphic nothing happens.
void BaseMeshEffect::OnEnable() {
    if (auto g = graphic()) g->SetVerticesDirty();
}
void BaseMeshEffect::OnDisable() {
    if (auto g = graphic()) g->SetVerticesDirty();
}

}  // namespace engine::ui
