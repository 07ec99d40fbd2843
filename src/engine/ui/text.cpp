/*
 * Turns a label's UTF-8 string into quads, one for each glyph that has an area. The text is
 * decoded to code points, cut into lines with measured widths, and then placed by walking a pen
 * along each line's baseline. Each build also records the inputs it used, and the change check
 * compares the current fields with that record. Font lookup is shared by the texture getter and
 * the mesh build, and either may fill in the default font.
 */
#include "engine/ui/text.h"

#include "engine/log.h"

#include <algorithm>
#include <vector>

namespace engine::ui {

std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the number of continuation bytes, or -1 for a byte that cannot start
        // a sequence. With bytes E2 82 AC, extra is 2, the lead keeps its low four bits (2), and
        // two shifts by six give 0x20AC.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size())) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((n >> 6) != 2) ok = false;
            code = (code << 6) | (n & 0x3F);
        }
        out.push_back(ok ? code : 0xFFFD);
        // A broken sequence skips only its first byte, so a good character after it survives: C3
        // 41 gives U+FFFD and then "A".
        i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
    }
    return out;
}

Font* Text::ResolveFont() {
    if (font) return font.get();
    try {
        // The default is stored in the public field, so later calls return at the first line.
        // After a failure the field stays null and the next call tries again, but the warning is
        // logged once per label.
        font = Font::Default();
    } catch (const FontError& e) {
        if (!fontWarned_) LogFormat(LogLevel::Warning, "Text {0}: {1}", gameObject().name(), e.what());
        fontWarned_ = true;
        return nullptr;
    }
    return font.get();
}

const Texture* Text::mainTexture() {
    Font* f = ResolveFont();
    return f ? &f->Atlas(fontSize) : nullptr;
}

bool Text::MeshInputsChanged() {
    return text != builtText_ || fontSize != builtSize_ || lineSpacing != builtSpacing_ ||
           alignment != builtAlignment_ || wrap != builtWrap_ || font != builtFont_;
}

void Text::OnPopulateMesh(VertexHelper& vh) {
    builtText_ = text;
    builtSize_ = fontSize;
    builtSpacing_ = lineSpacing;
    builtAlignment_ = alignment;
    builtWrap_ = wrap;
    lines_ = 0;
    Font* f = ResolveFont();
    // Recorded after ResolveFont, which may have just set the font; a copy taken earlier would
    // make the next check report a change.
    builtFont_ = font;
    if (!f || fontSize <= 0) return;

    const std::u32string codes = DecodeUtf8(text);
    // Every glyph first, so the atlas has its final size before coordinates
    // are taken from it.
    for (char32_t c : codes)
        if (c != U'\n') f->GetGlyph(c, fontSize);
    const Rect r = rectTransform().rect();

    // Lines as ranges of code points, with their widths.
    struct Line {
        std::size_t begin, end;
        float width;
    };
    std::vector<Line> lines;
    std::size_t begin = 0;
    float width = 0;
    std::size_t lastSpace = std::u32string::npos;
    float widthAtSpace = 0;
    // Runs one step past the end so that the last line is closed too. Empty text therefore gives
    // one line of width 0, and "a\n" gives two lines.
    for (std::size_t i = 0; i <= codes.size(); ++i) {
        if (i == codes.size() || codes[i] == U'\n') {
            lines.push_back({begin, i, width});
            begin = i + 1;
            width = 0;
            lastSpace = std::u32string::npos;
            continue;
        }
        const float advance = f->GetGlyph(codes[i], fontSize).advance;
        // With a width of 40 and advances of 10, "ab cd" overflows at "d" (40 + 10): the line "ab"
        // closes with width 20, and "c" is measured again as the start of the next. A space never
        // triggers the break itself; it only becomes the newest place to break.
        if (wrap && width + advance > r.width && lastSpace != std::u32string::npos && codes[i] != U' ') {
            lines.push_back({begin, lastSpace, widthAtSpace});
            begin = lastSpace + 1;
            width = 0;
            for (std::size_t k = begin; k < i; ++k) width += f->GetGlyph(codes[k], fontSize).advance;
            lastSpace = std::u32string::npos;
        }
        if (codes[i] == U' ') {
            lastSpace = i;
            widthAtSpace = width;
        }
        width += advance;
    }
    lines_ = static_cast<int>(lines.size());

    const float lineHeight = f->LineHeight(fontSize) * lineSpacing;
    const float blockHeight = lineHeight * static_cast<float>(lines.size());
    // The anchors are declared in rows of three, so MiddleRight (5) gives column 2 and row 1.
    const int column = static_cast<int>(alignment) % 3, row = static_cast<int>(alignment) / 3;
    // y grows upwards and top is the block's upper edge. With r.y 0, height 100 and a block of 40,
    // the middle row gives 70, leaving 30 above and below.
    const float top = row == 0 ? r.y + r.height : row == 1 ? r.y + (r.height + blockHeight) * 0.5f : r.y + blockHeight;
    const Texture& atlas = f->Atlas(fontSize);
    const Color32 c = Color32::From(color);
    const float aw = static_cast<float>(atlas.width), ah = static_cast<float>(atlas.height);

    for (std::size_t l = 0; l < lines.size(); ++l) {
        const Line& line = lines[l];
        float pen = column == 0 ? r.x : column == 1 ? r.x + (r.width - line.width) * 0.5f : r.x + r.width - line.width;
        const float baseline = top - f->Ascender(fontSize) - lineHeight * static_cast<float>(l);
        for (std::size_t i = line.begin; i < line.end; ++i) {
            const Font::Glyph& g = f->GetGlyph(codes[i], fontSize);
            // A glyph without area, such as a space, adds no quad but still moves the pen.
            if (g.width > 0 && g.height > 0) {
                const float x0 = pen + static_cast<float>(g.left), x1 = x0 + static_cast<float>(g.width);
                const float y1 = baseline + static_cast<float>(g.top), y0 = y1 - static_cast<float>(g.height);
                const float u0 = static_cast<float>(g.atlasX) / aw, u1 = static_cast<float>(g.atlasX + g.width) / aw;
                const float v0 = static_cast<float>(g.atlasY) / ah, v1 = static_cast<float>(g.atlasY + g.height) / ah;
                // Texture rows run top to bottom: v0 is the glyph's top row.
                const UIVertex quad[4] = {
                    {{x0, y1, 0}, c, {u0, v0}},
                    {{x1, y1, 0}, c, {u1, v0}},
                    {{x1, y0, 0}, c, {u1, v1}},
                    {{x0, y0, 0}, c, {u0, v1}},
                };
                vh.AddUIVertexQuad(quad);
            }
            pen += g.advance;
        }
    }
}

}  // namespace engine::ui
