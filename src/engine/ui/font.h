// Fonts read with FreeType. Glyphs are rendered once per pixel size into an
// alpha atlas (a Texture) that text graphics draw from. The default font is
// DejaVu Sans from Debian's fonts-dejavu-core. Main thread only.
#pragma once

#include "engine/ui/graphic.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace engine::ui {

class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Font {
public:
    struct Glyph {
        float advance = 0;           // pixels to the next pen position
        int left = 0, top = 0;       // bitmap offset from the pen, y upwards
        int width = 0, height = 0;   // bitmap size
        int atlasX = 0, atlasY = 0;  // bitmap place in the atlas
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
    // Renders the glyph into the size's atlas on first use.
    const Glyph& GetGlyph(char32_t code, int pixelSize);
    float Ascender(int pixelSize);
    float LineHeight(int pixelSize);
    const Texture& Atlas(int pixelSize);

private:
    struct Size {
        Texture atlas;
        std::unordered_map<char32_t, Glyph> glyphs;
        int shelfX = 0, shelfY = 0, shelfHeight = 0;
        float ascender = 0, lineHeight = 0;
    };
    Font() = default;
    Size& SizeOf(int pixelSize);
    void Place(Size& size, Glyph& glyph, const unsigned char* bitmap, int pitch);

    std::string path_;
    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    int currentSize_ = 0;
    std::map<int, Size> sizes_;
};

}  // namespace engine::ui
