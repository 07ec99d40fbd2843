// Fonts: a chain of FreeType faces that text is shaped with (HarfBuzz:
// kerning, ligatures, marks) and drawn from. The first face is the font's
// own; a character it lacks comes from the first later face that has it: the
// pinned CJK font (WenQuanYi Micro Hei from Debian's fonts-wqy-microhei,
// else Noto Sans CJK SC), then, for anything else, whatever fontconfig finds.
// The CJK font is chosen by name, never by fontconfig's order, so pictures of
// Chinese text are the same on every machine with those packages.
//
// Glyphs are rendered once per pixel size into one alpha atlas (a Texture)
// that text graphics draw from, whichever face they come from. The default
// font is DejaVu Sans from Debian's fonts-dejavu-core. Main thread only.
#pragma once

#include "engine/ui/graphic.h"

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine::ui {

class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Font {
public:
    struct Glyph {
        float advance = 0;           // pixels to the next pen position, unshaped
        int left = 0, top = 0;       // bitmap offset from the pen, y upwards
        int width = 0, height = 0;   // bitmap size
        int atlasX = 0, atlasY = 0;  // bitmap place in the atlas
    };
    // One glyph of shaped text.
    struct ShapedGlyph {
        std::uint32_t key = 0;  // the face and its glyph (GlyphOf)
        float advance = 0;      // pixels to the next pen position
        float xOffset = 0, yOffset = 0;
        std::uint32_t cluster = 0;  // the first code point it draws, as an index into the text
    };

    // Throws FontError when the file cannot be read as a font.
    static std::shared_ptr<Font> Load(const std::string& path);
    // The default font, loaded once; throws FontError when it is not installed.
    static std::shared_ptr<Font> Default();
    static const char* DefaultPath();

    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& path() const { return path_; }
    // The files of the faces in use, the font's own first.
    std::vector<std::string> facePaths() const;

    // The glyph for one character, unshaped (the first face that has it).
    const Glyph& GetGlyph(char32_t code, int pixelSize);
    // A shaped glyph's bitmap and place, rendered into the atlas on first use.
    const Glyph& GlyphOf(std::uint32_t key, int pixelSize);
    // The text shaped as one line, left to right in visual order. Texts and
    // their words are cached, so shaping an unchanged text again costs a
    // lookup, and a new one mostly of known words little more.
    std::vector<ShapedGlyph> Shape(const std::u32string& text, int pixelSize);
    // Of the font's own face.
    float Ascender(int pixelSize);
    float LineHeight(int pixelSize);
    const Texture& Atlas(int pixelSize);

    // Shaping calls answered from the cache, and those that shaped (tests,
    // benchmarks).
    std::uint64_t shapeCacheHits() const { return cacheHits_; }
    std::uint64_t shapeRuns() const { return shapeRuns_; }

private:
    struct Face;
    struct Size {
        Texture atlas;
        std::unordered_map<std::uint32_t, Glyph> glyphs;
        int shelfX = 0, shelfY = 0, shelfHeight = 0;
        float ascender = 0, lineHeight = 0;
    };
    Font();
    void AddFace(const std::string& file, int index);
    Size& SizeOf(int pixelSize);
    void SetFaceSize(std::size_t face, int pixelSize);
    // The face that draws `code`: the first with the character, asking
    // fontconfig for one more when none has it.
    std::size_t FaceFor(char32_t code);
    // One word (or one space), shaped and cached.
    const std::vector<ShapedGlyph>& ShapeWord(const std::u32string& word, int pixelSize);
    void Place(Size& size, Glyph& glyph, const unsigned char* bitmap, int pitch);

    std::string path_;
    void* library_ = nullptr;  // FT_Library
    std::vector<std::unique_ptr<Face>> faces_;
    std::unordered_map<char32_t, std::size_t> faceOfCode_;
    std::map<int, Size> sizes_;
    std::unordered_map<std::u32string, std::vector<ShapedGlyph>> shaped_, words_;
    void* buffer_ = nullptr;  // hb_buffer_t, reused
    std::uint64_t cacheHits_ = 0, shapeRuns_ = 0;
};

}  // namespace engine::ui
