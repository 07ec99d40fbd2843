#include "engine/ui/snapshot.h"

#include "engine/ui/canvas.h"
#include "engine/ui/font.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace engine::ui {

namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
    void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// The screen has y upwards; the picture has rows top to bottom.
struct Flip {
    float height;
    // At a height of 600, a point at y = 0 lands on 600 and one at y = 600 on 0.
    Vector2 operator()(Vector2 p) const { return {p.x, height - p.y}; }
};

// The triangle as the current path. Filling or clipping it without
// antialiasing gives each pixel to exactly one of two triangles that share an
// edge (the pixel's centre decides), so a quad shows neither seam nor spill.
void TrianglePath(cairo_t* cr, const Vector2 p[3]) {
    cairo_move_to(cr, p[0].x, p[0].y);
    cairo_line_to(cr, p[1].x, p[1].y);
    cairo_line_to(cr, p[2].x, p[2].y);
    cairo_close_path(cr);
}

// The affine map from picture to texels that puts each corner's texture
// coordinates on that corner; false for a triangle without area.
bool TexelMap(const Vector2 p[3], const UIVertex* v[3], const Texture& tex, cairo_matrix_t* m) {
    const double u[3] = {v[0]->uv0.x * tex.width, v[1]->uv0.x * tex.width, v[2]->uv0.x * tex.width};
    const double w[3] = {v[0]->uv0.y * tex.height, v[1]->uv0.y * tex.height, v[2]->uv0.y * tex.height};
    const double x1 = p[1].x - p[0].x, y1 = p[1].y - p[0].y, x2 = p[2].x - p[0].x, y2 = p[2].y - p[0].y;
    const double det = x1 * y2 - x2 * y1;
    if (std::abs(det) < 1e-9) return false;
    const double du1 = u[1] - u[0], du2 = u[2] - u[0], dv1 = w[1] - w[0], dv2 = w[2] - w[0];
    const double xx = (du1 * y2 - du2 * y1) / det, xy = (du2 * x1 - du1 * x2) / det;
    const double yx = (dv1 * y2 - dv2 * y1) / det, yy = (dv2 * x1 - dv1 * x2) / det;
    cairo_matrix_init(m, xx, yx, xy, yy, u[0] - xx * p[0].x - xy * p[0].y, w[0] - yx * p[0].x - yy * p[0].y);
    return true;
}

// The picture-sized surface a triangle whose corners differ in colour is
// shaded into before it is painted: its colours are interpolated here, at
// each pixel's centre, straight (not premultiplied) like a GPU's vertex
// colours, so a quad's two triangles agree along their shared edge. (Cairo's
// mesh patches approximate; a gradient would differ by a few levels across
// the diagonal.)
struct Shading {
    Surface surface;
    unsigned char* data = nullptr;
    int width = 0, height = 0, stride = 0;
};

cairo_surface_t* Shade(Shading& shading, const Vector2 p[3], const UIVertex* v[3]) {
    if (!shading.surface) {
        // Made on first use: most screens have no gradient at all.
        shading.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, shading.width, shading.height));
        if (cairo_surface_status(shading.surface.get()) != CAIRO_STATUS_SUCCESS) {
            shading.width = shading.height = 0;
            return nullptr;
        }
        shading.data = cairo_image_surface_get_data(shading.surface.get());
        shading.stride = cairo_image_surface_get_stride(shading.surface.get());
    }
    const double x1 = p[1].x - p[0].x, y1 = p[1].y - p[0].y, x2 = p[2].x - p[0].x, y2 = p[2].y - p[0].y;
    const double det = x1 * y2 - x2 * y1;
    if (std::abs(det) < 1e-9) return nullptr;
    // Each channel as c(x, y) = base + dx·(x - p0.x) + dy·(y - p0.y).
    double base[4], dx[4], dy[4];
    for (int k = 0; k < 4; ++k) {
        auto channel = [k](const UIVertex* u) {
            const Color32 c = u->color;
            return double(k == 0 ? c.r : k == 1 ? c.g : k == 2 ? c.b : c.a);
        };
        const double c0 = channel(v[0]), d1 = channel(v[1]) - c0, d2 = channel(v[2]) - c0;
        base[k] = c0;
        dx[k] = (d1 * y2 - d2 * y1) / det;
        dy[k] = (d2 * x1 - d1 * x2) / det;
    }
    const int left = std::max(0, static_cast<int>(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
    const int right = std::min(shading.width, static_cast<int>(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))) + 1);
    const int top = std::max(0, static_cast<int>(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
    const int bottom = std::min(shading.height, static_cast<int>(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))) + 1);
    if (left >= right || top >= bottom) return nullptr;
    cairo_surface_flush(shading.surface.get());
    for (int y = top; y < bottom; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(shading.data + static_cast<std::ptrdiff_t>(y) * shading.stride);
        const double py = y + 0.5 - p[0].y;
        for (int x = left; x < right; ++x) {
            const double px = x + 0.5 - p[0].x;
            std::uint32_t c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = static_cast<std::uint32_t>(std::clamp(base[k] + dx[k] * px + dy[k] * py, 0.0, 255.0) + 0.5);
            auto pre = [&](std::uint32_t ch) { return (ch * c[3] + 127) / 255; };
            row[x] = (c[3] << 24) | (pre(c[0]) << 16) | (pre(c[1]) << 8) | pre(c[2]);
        }
    }
    cairo_surface_mark_dirty_rectangle(shading.surface.get(), left, top, right - left, bottom - top);
    return shading.surface.get();
}

// Paints one triangle, within the triangle only: a plain colour when its
// corners agree, its shading otherwise; a textured one through its
// texture's alpha.
void DrawTriangle(cairo_t* cr, const Vector2 p[3], const UIVertex* v[3], cairo_surface_t* texture, const Texture* tex,
                  Shading& shading) {
    const bool flat = v[0]->color == v[1]->color && v[1]->color == v[2]->color;
    if (flat) {
        const Color32 c = v[0]->color;
        if (c.a == 0) return;
        cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
    } else {
        cairo_surface_t* shade = Shade(shading, p, v);
        if (!shade) return;
        cairo_set_source_surface(cr, shade, 0, 0);
    }
    if (!texture) {
        TrianglePath(cr, p);
        cairo_fill(cr);
        return;
    }
    cairo_matrix_t m;
    if (!TexelMap(p, v, *tex, &m)) return;
    cairo_save(cr);
    TrianglePath(cr, p);
    cairo_clip(cr);
    Pattern alpha(cairo_pattern_create_for_surface(texture));
    cairo_pattern_set_matrix(alpha.get(), &m);
    cairo_pattern_set_extend(alpha.get(), CAIRO_EXTEND_NONE);
    cairo_pattern_set_filter(alpha.get(), CAIRO_FILTER_BILINEAR);
    cairo_mask(cr, alpha.get());
    cairo_restore(cr);
}

// The part of the picture the masks above a graphic leave visible: its
// bounding box, for skipping triangles wholly outside it.
struct ClipBox {
    double x0, y0, x1, y1;
    bool Misses(const Vector2 p[3]) const {
        const double lx = std::min({p[0].x, p[1].x, p[2].x}), hx = std::max({p[0].x, p[1].x, p[2].x});
        const double ly = std::min({p[0].y, p[1].y, p[2].y}), hy = std::max({p[0].y, p[1].y, p[2].y});
        return hx < x0 || lx > x1 || hy < y0 || ly > y1;
    }
};

}  // namespace

// What a captured scene holds: everything in picture coordinates (rows top
// to bottom), textures copied, so drawing reads nothing of the live scene.
struct SnapshotScene::Data {
    struct Triangle {
        Vector2 p[3];
        UIVertex v[3];     // colours and texture coordinates (positions: p)
        int texture = -1;  // index into textures, -1: plain colours
        int clip = -1;     // index into clips, -1: the whole picture
    };
    // The masks above a graphic: it shows where all these quads overlap.
    struct Clip {
        std::vector<std::array<Vector2, 4>> quads;
    };
    // A glyph of an outline's name, stamped from an atlas.
    struct Stamp {
        float x = 0, y = 0;
        int width = 0, height = 0, atlasX = 0, atlasY = 0;
        int texture = -1;
    };
    struct Outline {
        Vector2 corners[4];
        std::vector<Stamp> name;
    };
    int width = 0, height = 0;
    std::vector<std::shared_ptr<const Texture>> textures;
    std::vector<Triangle> triangles;
    std::vector<Clip> clips;
    std::vector<Outline> outlines;
};

namespace {

using SceneData = SnapshotScene::Data;

// Each texture the scene uses, copied once per capture however many
// graphics use it, and only when everything is captured: building a later
// graphic's mesh may still add glyphs to an atlas an earlier one uses.
class TextureCopies {
public:
    int IndexOf(const Texture& t) {
        for (std::size_t i = 0; i < sources_.size(); ++i)
            if (sources_[i] == &t) return static_cast<int>(i);
        sources_.push_back(&t);
        return static_cast<int>(sources_.size() - 1);
    }
    void CopyInto(SceneData& scene) const {
        for (const Texture* t : sources_) scene.textures.push_back(std::make_shared<const Texture>(*t));
    }

private:
    std::vector<const Texture*> sources_;
};

void CaptureGraphic(SceneData& scene, Graphic& g, Flip flip, int clip, TextureCopies& copies) {
    const Mesh& mesh = g.mesh();
    const Affine2D m = g.rectTransform().localToWorld();
    const Texture* tex = g.mainTexture();
    const int texture = tex && tex->width > 0 && tex->height > 0 ? copies.IndexOf(*tex) : -1;
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        SceneData::Triangle t;
        t.texture = texture;
        t.clip = clip;
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const int index = mesh.indices[i + static_cast<std::size_t>(k)];
            if (index < 0 || static_cast<std::size_t>(index) >= mesh.vertices.size()) {
                ok = false;
                break;
            }
            t.v[k] = mesh.vertices[static_cast<std::size_t>(index)];
            t.p[k] = flip(m.Apply(t.v[k].position.xy()));
        }
        if (ok) scene.triangles.push_back(t);
    }
}

// An object's graphics, then its children's, inside the masks of the object
// and its parents: a mask narrows the clip for its whole subtree.
void CaptureTree(SceneData& scene, GameObject& o, Flip flip, int clip, TextureCopies& copies) {
    if (!o.activeInHierarchy()) return;
    for (auto& mask : o.GetComponents<RectMask2D>()) {
        const RectMask2D* m = mask.get();
        if (!m || !m->Clips()) continue;
        Vector2 c[4];
        m->GetWorldCorners(c);
        SceneData::Clip narrowed;
        if (clip >= 0) narrowed = scene.clips[static_cast<std::size_t>(clip)];
        narrowed.quads.push_back({flip(c[0]), flip(c[1]), flip(c[2]), flip(c[3])});
        scene.clips.push_back(std::move(narrowed));
        clip = static_cast<int>(scene.clips.size() - 1);
    }
    for (auto& g : o.GetComponents<Graphic>())
        if (Graphic* graphic = g.get(); graphic && graphic->isActiveAndEnabled())
            CaptureGraphic(scene, *graphic, flip, clip, copies);
    for (const auto& child : o.children())
        if (auto* c = child.get()) CaptureTree(scene, *c, flip, clip, copies);
}

// An object's name in small letters, from the default font's glyphs (the
// picture needs no font lookup of Cairo's own).
void CaptureName(SceneData::Outline& outline, const std::string& name, float x, float baseline, TextureCopies& copies) {
    constexpr int kSize = 12;
    std::shared_ptr<Font> font;
    try {
        font = Font::Default();
    } catch (const FontError&) {
        return;
    }
    const std::u32string codes = DecodeUtf8(name);
    for (char32_t code : codes) font->GetGlyph(code, kSize);
    // Placed after every glyph is in the atlas, so one copy holds them all.
    std::vector<SceneData::Stamp> stamps;
    for (char32_t code : codes) {
        const Font::Glyph& g = font->GetGlyph(code, kSize);
        if (g.width > 0 && g.height > 0)
            stamps.push_back({x + g.left, baseline - g.top, g.width, g.height, g.atlasX, g.atlasY, -1});
        x += g.advance;
    }
    if (stamps.empty()) return;
    const int texture = copies.IndexOf(font->Atlas(kSize));
    for (auto& s : stamps) s.texture = texture;
    outline.name = std::move(stamps);
}

void CaptureOutline(SceneData& scene, GameObject& o, Flip flip, TextureCopies& copies) {
    auto t = o.GetComponent<RectTransform>();
    if (!t) return;
    Vector2 c[4];
    t->GetWorldCorners(c);
    SceneData::Outline outline;
    for (int i = 0; i < 4; ++i) outline.corners[i] = flip(c[i]);
    CaptureName(outline, o.name(), outline.corners[1].x + 2, outline.corners[1].y + 12, copies);
    scene.outlines.push_back(std::move(outline));
}

// An alpha texture as a Cairo surface, kept while one scene draws.
cairo_surface_t* SurfaceOf(const Texture& t, std::vector<Surface>& surfaces, std::size_t index) {
    if (surfaces.size() <= index) surfaces.resize(index + 1);
    if (surfaces[index]) return surfaces[index].get();
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_A8, t.width, t.height));
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < t.height; ++y)
        std::memcpy(data + y * stride, &t.alpha[static_cast<std::size_t>(y) * t.width],
                    static_cast<std::size_t>(t.width));
    cairo_surface_mark_dirty(s.get());
    surfaces[index] = std::move(s);
    return surfaces[index].get();
}

void DrawOutline(cairo_t* cr, const SceneData& scene, const SceneData::Outline& o, std::vector<Surface>& surfaces) {
    cairo_set_source_rgba(cr, 1, 0, 1, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, o.corners[0].x, o.corners[0].y);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr, o.corners[i].x, o.corners[i].y);
    cairo_close_path(cr);
    cairo_stroke(cr);
    for (const auto& s : o.name) {
        cairo_surface_t* atlas = SurfaceOf(*scene.textures[static_cast<std::size_t>(s.texture)], surfaces,
                                           static_cast<std::size_t>(s.texture));
        cairo_save(cr);
        cairo_rectangle(cr, s.x, s.y, s.width, s.height);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, 1, 0, 1, 0.9);
        cairo_mask_surface(cr, atlas, s.x - s.atlasX, s.y - s.atlasY);
        cairo_restore(cr);
    }
}

// Clips to the scene's clip `index` (-1: none); the part of the picture it
// leaves, for skipping triangles wholly outside it.
ClipBox ApplyClip(cairo_t* cr, const SceneData& scene, int index) {
    cairo_reset_clip(cr);
    if (index >= 0)
        for (const auto& q : scene.clips[static_cast<std::size_t>(index)].quads) {
            cairo_move_to(cr, q[0].x, q[0].y);
            for (int i = 1; i < 4; ++i) cairo_line_to(cr, q[i].x, q[i].y);
            cairo_close_path(cr);
            cairo_clip(cr);
        }
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    return {x0, y0, x1, y1};
}

Surface Render(const SceneData& scene) {
    const int w = scene.width, h = scene.height;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    Context cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_paint(cr.get());
    std::vector<Surface> surfaces;
    // Nothing is antialiased: triangles meet exactly, and masks cut on pixel
    // centres.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
    Shading shading;
    shading.width = w;
    shading.height = h;
    int clip = -1;
    ClipBox box{0, 0, static_cast<double>(w), static_cast<double>(h)};
    for (const auto& t : scene.triangles) {
        if (t.clip != clip) {
            clip = t.clip;
            box = ApplyClip(cr.get(), scene, clip);
        }
        if (box.x1 <= box.x0 || box.y1 <= box.y0 || box.Misses(t.p)) continue;
        cairo_surface_t* texture = nullptr;
        const Texture* tex = nullptr;
        if (t.texture >= 0) {
            const auto index = static_cast<std::size_t>(t.texture);
            tex = scene.textures[index].get();
            texture = SurfaceOf(*tex, surfaces, index);
        }
        const UIVertex* v[3] = {&t.v[0], &t.v[1], &t.v[2]};
        DrawTriangle(cr.get(), t.p, v, texture, tex, shading);
    }
    cairo_reset_clip(cr.get());
    for (const auto& o : scene.outlines) DrawOutline(cr.get(), scene, o, surfaces);
    cairo_surface_flush(surface.get());
    return surface;
}

const SceneData& DataOf(const SnapshotScene& scene) {
    static const SceneData empty;
    return scene.data() ? *scene.data() : empty;
}

}  // namespace

std::uint32_t SnapshotImage::At(int x, int y) const {
    // Outside the picture the result is 0, which no pixel from DrawSnapshot equals, as their alpha
    // byte is 0xFF.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return (std::uint32_t(rgba[i]) << 24) | (std::uint32_t(rgba[i + 1]) << 16) | (std::uint32_t(rgba[i + 2]) << 8) |
           rgba[i + 3];
}

int SnapshotScene::width() const { return DataOf(*this).width; }
int SnapshotScene::height() const { return DataOf(*this).height; }

SnapshotScene CaptureSnapshot(const SnapshotOptions& options) {
    auto scene = std::make_shared<SceneData>();
    scene->width = Screen::width();
    scene->height = Screen::height();
    const Flip flip{static_cast<float>(scene->height)};
    TextureCopies copies;
    const auto canvases = Canvas::ActiveCanvases();
    for (Canvas* canvas : canvases) CaptureTree(*scene, canvas->gameObject(), flip, -1, copies);
    if (options.outlines)
        for (Canvas* canvas : canvases)
            ForEachInDrawingOrder(canvas->gameObject(),
                                  [&](GameObject& o) { CaptureOutline(*scene, o, flip, copies); });
    copies.CopyInto(*scene);
    return SnapshotScene(std::move(scene));
}

SnapshotImage DrawSnapshot(const SnapshotScene& scene) {
    Surface surface = Render(DataOf(scene));
    SnapshotImage image;
    image.width = cairo_image_surface_get_width(surface.get());
    image.height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + y * stride + x * 4, 4);
            // Opaque background: no premultiplication to undo.
            std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            out[0] = (px >> 16) & 0xFF;
            out[1] = (px >> 8) & 0xFF;
            out[2] = px & 0xFF;
            out[3] = (px >> 24) & 0xFF;
        }
    return image;
}

SnapshotImage DrawSnapshot(const SnapshotOptions& options) { return DrawSnapshot(CaptureSnapshot(options)); }

namespace {

struct PngWriter {
    std::string* out;
    static void Write(png_structp png, png_bytep data, png_size_t size) {
        static_cast<PngWriter*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), size);
    }
    static void Flush(png_structp) {}
};

}  // namespace

bool EncodeSnapshotPng(const SnapshotScene& scene, std::string* png, int compression, std::string* error) {
    Surface surface = Render(DataOf(scene));
    const int width = cairo_image_surface_get_width(surface.get());
    const int height = cairo_image_surface_get_height(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        if (error) *error = "out of memory for the PNG encoder";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = data + static_cast<std::ptrdiff_t>(y) * stride;
    png->clear();
    PngWriter sink{png};
    // libpng reports errors by longjmp: nothing with a destructor is made
    // between here and the end of the encoding.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        if (error) *error = "the PNG encoder failed";
        return false;
    }
    png_set_write_fn(writer, &sink, &PngWriter::Write, &PngWriter::Flush);
    png_set_compression_level(writer, std::clamp(compression, 0, 9));
    // Flat UI colours: the left neighbour predicts a pixel well, and one
    // filter spares the encoder trying all five per row.
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(writer, info);
    // Cairo's pixels are native 32-bit words 0xAARRGGBB; the picture is
    // opaque, so the alpha byte is dropped and nothing is unpremultiplied.
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(writer);
        png_set_filler(writer, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(writer, 0, PNG_FILLER_BEFORE);
    }
    png_write_image(writer, rows.data());
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return true;
}

bool WriteSnapshot(const std::string& path, const SnapshotOptions& options, std::string* error) {
    Surface surface = Render(DataOf(CaptureSnapshot(options)));
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = std::string("cannot write the snapshot ") + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace engine::ui
