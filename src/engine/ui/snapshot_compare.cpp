/*
 * Moves pictures between PNG files and tightly packed RGBA bytes through cairo surfaces, and
 * compares two such pictures pixel by pixel. Reading and writing mirror each other: a pixel
 * travels as one native-endian 32-bit word, with alpha divided out of the colours on the way in
 * and multiplied back on the way out. The comparison uses no cairo state, and its result holds a
 * picture in the same layout, ready for the writer.
 */
#include "engine/ui/snapshot_compare.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace engine::ui {

namespace {
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
}  // namespace

std::optional<SnapshotImage> ReadPng(const std::string& path, std::string* error) {
    Surface s(cairo_image_surface_create_from_png(path.c_str()));
    // Cairo hands back an error surface instead of null, so a failed read shows only in the
    // status.
    if (const cairo_status_t status = cairo_surface_status(s.get()); status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(status);
        return std::nullopt;
    }
    cairo_surface_flush(s.get());
    const cairo_format_t format = cairo_image_surface_get_format(s.get());
    // The loop below reads four bytes a pixel with the colours at fixed shifts, which fits just
    // these two formats.
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        if (error) *error = "not an RGB or RGBA picture";
        return std::nullopt;
    }
    SnapshotImage image;
    image.width = cairo_image_surface_get_width(s.get());
    image.height = cairo_image_surface_get_height(s.get());
    // Cairo may pad its rows, so they are stepped by the stride and not by width * 4; the output
    // has no padding.
    const int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t px;
            std::memcpy(&px, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
            // RGB24 leaves the top byte unused, so its value is ignored and the pixel counts as
            // opaque.
            const std::uint32_t a = format == CAIRO_FORMAT_RGB24 ? 255 : px >> 24;
            // Cairo keeps colours premultiplied.
            auto straight = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
            std::uint8_t* out = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            // With alpha 128, a stored 64 becomes (64 * 255 + 64) / 128 = 128; half of alpha is
            // added to round to nearest.
            out[0] = static_cast<std::uint8_t>(straight((px >> 16) & 0xFF));
            out[1] = static_cast<std::uint8_t>(straight((px >> 8) & 0xFF));
            out[2] = static_cast<std::uint8_t>(straight(px & 0xFF));
            out[3] = static_cast<std::uint8_t>(a);
        }
    return image;
}

bool WritePng(const SnapshotImage& image, const std::string& path, std::string* error) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
    if (const cairo_status_t status = cairo_surface_status(s.get()); status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(status);
        return false;
    }
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* in = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
            const std::uint32_t a = in[3];
            // The inverse of the reading step: 128 at alpha 128 gives (128 * 128 + 127) / 255 =
            // 64. The result does not exceed alpha, as premultiplied colours require.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            const std::uint32_t px = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
            std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, &px, 4);
        }
    // The pixels were changed behind cairo's back; it must be told before it reads the surface
    // again.
    cairo_surface_mark_dirty(s.get());
    if (const cairo_status_t status = cairo_surface_write_to_png(s.get(), path.c_str());
        status != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(status);
        return false;
    }
    return true;
}

SnapshotDifference CompareSnapshots(const SnapshotImage& actual, const SnapshotImage& golden, int tolerance) {
    SnapshotDifference d;
    d.sameSize = actual.width == golden.width && actual.height == golden.height;
    d.picture = actual;
    // The rectangle that covers both pictures: 100x50 against 80x60 gives 100 * 60 = 6000.
    d.total = static_cast<std::int64_t>(std::max(actual.width, golden.width)) * std::max(actual.height, golden.height);
    // Pixels of unequal pictures cannot be paired by index, so the result keeps the actual picture
    // unfaded.
    if (!d.sameSize) {
        d.differing = d.total;
        return d;
    }
    tolerance = std::clamp(tolerance, 0, 255);
    const std::size_t pixels = static_cast<std::size_t>(actual.width) * actual.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* a = &actual.rgba[i * 4];
        const std::uint8_t* g = &golden.rgba[i * 4];
        bool differs = false;
        // A distance equal to the tolerance still passes: with 2, 10 matches 12 but not 13.
        for (int k = 0; k < 4; ++k) differs = differs || std::abs(int(a[k]) - int(g[k])) > tolerance;
        std::uint8_t* out = &d.picture.rgba[i * 4];
        if (differs) {
            ++d.differing;
            out[0] = 255;
            out[1] = out[2] = 0;
        } else {
            // A faint grey of the actual picture, for orientation.
            const auto grey = static_cast<std::uint8_t>((a[0] * 77 + a[1] * 150 + a[2] * 29) / 256 / 4);
            // The weights add up to 256, so white gives 255 / 4 = 63; matching pixels stay dark
            // and the red stands out.
            out[0] = out[1] = out[2] = grey;
        }
        out[3] = 255;
    }
    return d;
}

}  // namespace engine::ui
