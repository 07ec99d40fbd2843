/*
 * Turns a string into textured quads, one for each glyph that has a bitmap. OnPopulateMesh decodes
 * the UTF-8, splits it at newlines, shapes each paragraph, breaks it into lines and places the
 * glyphs inside the rect. On the way it stores the line count and preferred sizes, which the
 * getters read after calling mesh(). It also keeps copies of its inputs, and MeshInputsChanged
 * compares the current fields with them. Without a font there are no quads and the measurements
 * are zero.
 */
#include "engine/ui/text.h"

#include "engine/log.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine::ui {

// Malformed input does not fail; each bad byte becomes U+FFFD and decoding goes on.
std::u32string DecodeUtf8(const std::string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The leading byte tells how many bytes follow; -1 marks a byte that cannot start a
        // character, such as a stray continuation byte.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size())) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Keeps the payload bits of the leading byte. For C3 A9 the mask is 0x1F, giving 3, and
        // the loop makes (3 << 6) | 0x29 = 0xE9.
        char32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((n >> 6) != 2) ok = false;
            code = (code << 6) | (n & 0x3F);
        }
        out.push_back(ok ? code : 0xFFFD);
        // After a bad sequence only one byte is skipped, so C3 41 gives U+FFFD and then still
        // yields the letter A.
        i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
    }
    return out;
}

// Stores the default font in font on first need, so later calls return it directly. A failed load
// is tried again on the next call, but the warning is logged once per Text.
Font* Text::ResolveFont() {
    if (font) return font.get();
    try {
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

// A new field that affects layout must be added both here and to the copies made in
// OnPopulateMesh. Colour and rect also go into the mesh but are not compared here.
bool Text::MeshInputsChanged() {
    return text != builtText_ || fontSize != builtSize_ || lineSpacing != builtSpacing_ ||
           alignment != builtAlignment_ || wrap != builtWrap_ || font != builtFont_;
}

int Text::lineCount() {
    mesh();
    return lines_;
}

// The widest paragraph without wrapping, whatever the rect's width.
float Text::preferredWidth() {
    mesh();
    return preferredWidth_;
}

// Counts the lines after wrapping, so unlike the preferred width it depends on the rect's current
// width.
float Text::preferredHeight() {
    mesh();
    return preferredHeight_;
}

namespace {

// Characters set one by one: a line may break before and after each.
bool IsWide(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that never starts a line.
bool ClosesLine(char32_t c) {
    // Asked only for breaks beside wide characters; a break at a space does not consult it. U+3001
    // is itself wide, so a line may break after it but not before it.
    switch (c) {
        case 0x3001:
        case 0x3002:
        case 0xFF0C:
        case 0xFF0E:
        case 0xFF01:
        case 0xFF1F:
        case 0xFF1A:
        case 0xFF1B:
        case 0xFF09:
        case 0x300D:
        case 0x300F:
        case 0x3011:
        case 0x300B:
        case 0x3009:
        case 0x30FC:
        case 0x2019:
        case 0x201D:
        case U',':
        case U'.':
        case U'!':
        case U'?':
        case U':':
        case U';':
        case U')':
            return true;
        default:
            return false;
    }
}

// A paragraph shaped: its glyphs, each with the code point it starts at, and
// each glyph's bitmap (the font's glyphs stay where they are once made).
struct Shaped {
    std::vector<Font::ShapedGlyph> glyphs;
    // Runs parallel to glyphs: bitmaps[i] belongs to glyphs[i].
    std::vector<const Font::Glyph*> bitmaps;
    float width = 0;
};

// One laid-out line: glyphs [begin, end) of a paragraph.
struct Line {
    std::size_t paragraph, begin, end;
    float width;
};

// Greedy breaking of one shaped paragraph at `maxWidth` (infinite: none).
void BreakLines(const std::u32string& text, const Shaped& p, std::size_t index, float maxWidth, bool wrap,
                std::vector<Line>& out) {
    const auto& g = p.glyphs;
    // Shaping may yield more or fewer glyphs than characters, so the character is found through
    // the cluster. Out of range gives U'\0', which matches none of the break rules.
    const auto codeAt = [&](std::size_t k) {
        return k < g.size() && g[k].cluster < text.size() ? text[g[k].cluster] : U'\0';
    };
    std::size_t begin = 0;
    float width = 0;
    // The last break: where the line would end, its width then, and where the
    // next line would begin.
    bool canBreak = false;
    // At a space breakNext is one past breakEnd, so the space belongs to neither line; beside a
    // wide character the two are equal.
    std::size_t breakEnd = 0, breakNext = 0;
    float breakWidth = 0;
    for (std::size_t k = 0; k < g.size(); ++k) {
        const char32_t c = codeAt(k);
        const char32_t before = k > 0 ? codeAt(k - 1) : U'\0';
        // Beside a wide character (its left side) a line may break.
        if (k > begin && before != U' ' && c != U' ' && (IsWide(c) || IsWide(before)) && !ClosesLine(c)) {
            canBreak = true;
            breakEnd = breakNext = k;
            breakWidth = width;
        }
        // With advances of 10 and maxWidth 45, "aa bbb" overflows at the second b: the line [0, 2)
        // of width 20 is emitted and the next begins at glyph 3. A space never triggers this, and
        // a word with no break before it runs past the edge.
        if (wrap && c != U' ' && width + g[k].advance > maxWidth && canBreak) {
            out.push_back({index, begin, breakEnd, breakWidth});
            begin = breakNext;
            width = 0;
            // Glyphs between the break and k were already passed, so their widths are counted
            // again for the new line.
            for (std::size_t j = begin; j < k; ++j) width += g[j].advance;
            canBreak = false;
        }
        if (c == U' ') {
            canBreak = true;
            breakEnd = k;
            breakNext = k + 1;
            breakWidth = width;
        }
        width += g[k].advance;
    }
    // Runs even for an empty paragraph, which is how blank lines keep their height.
    out.push_back({index, begin, g.size(), width});
}

}  // namespace

void Text::OnPopulateMesh(VertexHelper& vh) {
    // Copied before any early return, so a Text that cannot be drawn does not keep reporting
    // changed inputs.
    builtText_ = text;
    builtSize_ = fontSize;
    builtSpacing_ = lineSpacing;
    builtAlignment_ = alignment;
    builtWrap_ = wrap;
    lines_ = 0;
    preferredWidth_ = preferredHeight_ = 0;
    Font* f = ResolveFont();
    // Copied after ResolveFont, which may have just set font; an earlier copy would look like a
    // change next time.
    builtFont_ = font;
    if (!f || fontSize <= 0) return;

    // Paragraphs shaped whole, then every glyph rendered, so the atlas has
    // its final size before coordinates are taken from it.
    const std::u32string codes = DecodeUtf8(text);
    std::vector<std::u32string> paragraphs;
    // A trailing newline leaves an empty last paragraph, and an empty text still gives one.
    for (std::size_t start = 0;;) {
        const std::size_t end = codes.find(U'\n', start);
        paragraphs.emplace_back(codes, start, end == std::u32string::npos ? end : end - start);
        if (end == std::u32string::npos) break;
        start = end + 1;
    }
    std::vector<Shaped> shaped(paragraphs.size());
    std::size_t glyphCount = 0;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        Shaped& p = shaped[i];
        p.glyphs = f->Shape(paragraphs[i], fontSize);
        p.bitmaps.reserve(p.glyphs.size());
        for (const auto& g : p.glyphs) {
            p.bitmaps.push_back(&f->GlyphOf(g.key, fontSize));
            p.width += g.advance;
        }
        glyphCount += p.glyphs.size();
        preferredWidth_ = std::max(preferredWidth_, p.width);
    }
    vh.ReserveQuads(glyphCount);
    const Rect r = rectTransform().rect();
    std::vector<Line> lines;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) BreakLines(paragraphs[i], shaped[i], i, r.width, wrap, lines);
    lines_ = static_cast<int>(lines.size());

    const float lineHeight = f->LineHeight(fontSize) * lineSpacing;
    const float blockHeight = lineHeight * static_cast<float>(lines.size());
    preferredHeight_ = blockHeight;
    // Relies on TextAnchor being numbered from 0, row by row: 5 gives column 2 and row 1, which is
    // right and middle.
    const int column = static_cast<int>(alignment) % 3, row = static_cast<int>(alignment) / 3;
    // y points up. With r.y 0, height 100 and a block of 40, the top is 100, 70 or 40 for the
    // three rows.
    const float top = row == 0 ? r.y + r.height : row == 1 ? r.y + (r.height + blockHeight) * 0.5f : r.y + blockHeight;
    const Texture& atlas = f->Atlas(fontSize);
    const Color32 c = Color32::From(color);
    const float aw = static_cast<float>(atlas.width), ah = static_cast<float>(atlas.height);

    for (std::size_t l = 0; l < lines.size(); ++l) {
        const Line& line = lines[l];
        float pen = column == 0 ? r.x : column == 1 ? r.x + (r.width - line.width) * 0.5f : r.x + r.width - line.width;
        // Computed from the unrounded top for each line, so rounding errors do not add up down the
        // block.
        const float baseline = std::round(top - f->Ascender(fontSize) - lineHeight * static_cast<float>(l));
        const Shaped& p = shaped[line.paragraph];
        for (std::size_t i = line.begin; i < line.end; ++i) {
            const Font::ShapedGlyph& s = p.glyphs[i];
            const Font::Glyph& g = *p.bitmaps[i];
            // Glyphs without a bitmap, such as spaces, add no quad but still move the pen.
            if (g.width > 0 && g.height > 0) {
                // Bitmaps on whole pixels, so they stay sharp.
                const float x0 = std::round(pen + s.xOffset) + static_cast<float>(g.left);
                const float x1 = x0 + static_cast<float>(g.width);
                const float y1 = baseline + std::round(s.yOffset) + static_cast<float>(g.top);
                const float y0 = y1 - static_cast<float>(g.height);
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
            // The pen keeps its fraction and only the quad's position is rounded, so spacing does
            // not drift along the line.
            pen += s.advance;
        }
    }
}

}  // namespace engine::ui
