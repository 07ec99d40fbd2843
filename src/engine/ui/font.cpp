/*
 * Loads font faces with FreeType and renders glyphs on demand into one alpha atlas per pixel size.
 * SizeOf makes a size current on the face and finds or creates its record. GetGlyph returns a
 * cached glyph, or renders it and has Place copy the bitmap into the atlas. The face has a single
 * current size shared by all callers, so SizeOf must run before anything is read from it.
 */
#include "engine/ui/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace engine::ui {

namespace {
constexpr int kAtlasWidth = 1024;
constexpr int kGlyphPadding = 1;
}  // namespace

const char* Font::DefaultPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

std::shared_ptr<Font> Font::Load(const std::string& path) {
    std::shared_ptr<Font> font(new Font());
    font->path_ = path;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw FontError("cannot start FreeType");
    // Stored before the face is opened, so if that throws, the destructor still frees the library.
    font->library_ = library;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
        throw FontError("cannot read the font " + path + (std::filesystem::exists(path) ? "" : " (no such file)"));
    font->face_ = face;
    return font;
}

std::shared_ptr<Font> Font::Default() {
    // A failed load leaves this null, so the next call tries again.
    static std::shared_ptr<Font> font;
    if (!font) {
        try {
            font = Load(DefaultPath());
        } catch (const FontError& e) {
            throw FontError(std::string(e.what()) + "; the default font comes with Debian's fonts-dejavu-core");
        }
    }
    return font;
}

Font::~Font() {
    // The face goes first, because closing the library also destroys the faces that belong to it.
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

Font::Size& Font::SizeOf(int pixelSize) {
    // Zero and negative sizes all share the record for size 1.
    pixelSize = std::clamp(pixelSize, 1, 1000);
    auto face = static_cast<FT_Face>(face_);
    if (currentSize_ != pixelSize) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
        currentSize_ = pixelSize;
    }
    // Map nodes do not move, so references to one size stay valid when others are added.
    auto [it, fresh] = sizes_.try_emplace(pixelSize);
    Size& size = it->second;
    if (fresh) {
        // FreeType gives these metrics in 1/64 pixel: 960 means 15 pixels.
        size.ascender = static_cast<float>(face->size->metrics.ascender) / 64.0f;
        size.lineHeight = static_cast<float>(face->size->metrics.height) / 64.0f;
        size.atlas.width = kAtlasWidth;
        size.atlas.height = 64;
        size.atlas.alpha.assign(static_cast<std::size_t>(kAtlasWidth) * 64, 0);
    }
    return size;
}

float Font::Ascender(int pixelSize) { return SizeOf(pixelSize).ascender; }
float Font::LineHeight(int pixelSize) { return SizeOf(pixelSize).lineHeight; }
const Texture& Font::Atlas(int pixelSize) { return SizeOf(pixelSize).atlas; }

const Font::Glyph& Font::GetGlyph(char32_t code, int pixelSize) {
    Size& size = SizeOf(pixelSize);
    if (auto it = size.glyphs.find(code); it != size.glyphs.end()) return it->second;
    auto face = static_cast<FT_Face>(face_);
    Glyph glyph;
    // A glyph that fails to load is cached too, with zero advance, so it is not tried again. A
    // blank one, such as a space, keeps its advance but takes no atlas room.
    if (FT_Load_Char(face, code, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = face->glyph;
        glyph.advance = static_cast<float>(slot->advance.x) / 64.0f;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(slot->bitmap.width);
        glyph.height = static_cast<int>(slot->bitmap.rows);
        if (glyph.width > 0 && glyph.height > 0) Place(size, glyph, slot->bitmap.buffer, slot->bitmap.pitch);
    }
    return size.glyphs.emplace(code, glyph).first->second;
}

// Shelf packing: glyphs left to right in rows; the atlas doubles in height
// when full (its version changes, so graphics rebuild their coordinates).
void Font::Place(Size& size, Glyph& glyph, const unsigned char* bitmap, int pitch) {
    Texture& atlas = size.atlas;
    const int w = std::min(glyph.width, kAtlasWidth - 2 * kGlyphPadding);
    // With shelfX at 1000, a glyph 23 wide just fits (1000 + 23 + 1 = 1024); one 24 wide starts a
    // new row.
    if (size.shelfX + w + kGlyphPadding > kAtlasWidth) {
        size.shelfY += size.shelfHeight + kGlyphPadding;
        size.shelfX = 0;
        size.shelfHeight = 0;
    }
    // One doubling may not be enough: shelfY 60 and height 100 need 161 rows, so 64 grows to 128
    // and then 256.
    while (size.shelfY + glyph.height + kGlyphPadding > atlas.height) {
        atlas.height *= 2;
        // The width stays the same, so existing pixels keep their place and the new rows start
        // transparent.
        atlas.alpha.resize(static_cast<std::size_t>(atlas.width) * atlas.height, 0);
        ++atlas.version;
    }
    glyph.atlasX = size.shelfX + kGlyphPadding;
    glyph.atlasY = size.shelfY + kGlyphPadding;
    // Source rows lie pitch bytes apart, which can differ from the glyph's width, so they are
    // copied one by one.
    for (int row = 0; row < glyph.height; ++row)
        std::memcpy(&atlas.alpha[static_cast<std::size_t>(glyph.atlasY + row) * atlas.width + glyph.atlasX],
                    bitmap + static_cast<std::ptrdiff_t>(row) * pitch, static_cast<std::size_t>(w));
    // Counts every change of pixels, whereas version changes only when the atlas grows.
    ++atlas.revision;
    size.shelfX += w + kGlyphPadding;
    size.shelfHeight = std::max(size.shelfHeight, glyph.height + kGlyphPadding);
}

}  // namespace engine::ui
