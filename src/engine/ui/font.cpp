/*
 * Turns text into positioned glyph bitmaps: fontconfig picks font files, HarfBuzz shapes each word
 * with the first face that has its characters, and FreeType renders the glyphs into an alpha atlas
 * for each pixel size. Shaping yields keys that pack a face index with a glyph index, and a key is
 * rendered only when GlyphOf is asked for it. All sizes share the same FreeType faces, so a face
 * must be set to the wanted size before it shapes or renders. Faces are only ever appended, which
 * keeps the indices in cached keys valid. The caches, the faces and the HarfBuzz buffer are shared
 * without locks.
 */
#include "engine/ui/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

namespace engine::ui {

namespace {
constexpr int kAtlasWidth = 1024;
constexpr int kGlyphPadding = 1;
// Faces a font may gather through fontconfig beyond its own and the CJK one.
constexpr std::size_t kMaxFaces = 8;
// Shaped texts kept; the cache starts afresh when it is full.
constexpr std::size_t kShapeCacheSize = 4096;
// The CJK fallback, by family name, first found wins.
constexpr const char* kCjkFamilies[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC"};

// The face index takes the top 8 bits and the glyph index the low 24, so glyph 5 of face 1 is
// 0x01000005. GlyphOf takes the two apart again.
std::uint32_t Key(std::size_t face, std::uint32_t glyph) {
    return static_cast<std::uint32_t>(face << 24) | (glyph & 0xFFFFFF);
}

// Loaded once, on first use, and released when the process ends.
FcConfig* Fontconfig() {
    struct Release {
        void operator()(FcConfig* c) const { FcConfigDestroy(c); }
    };
    // Null when fontconfig cannot load its configuration, so the Find functions test for it before
    // they build a pattern.
    static const std::unique_ptr<FcConfig, Release> config(FcInitLoadConfigAndFonts());
    return config.get();
}

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, FcPatternDeleter>;

// The file and face index of the font fontconfig matches to `pattern`, when
// `accept` agrees with the match.
template <typename Accept>
bool Match(FcPattern* pattern, Accept accept, std::string* file, int* index) {
    // FcFontMatch expects both substitutions first: the configuration's rules, then defaults for
    // whatever the pattern leaves open.
    FcConfigSubstitute(Fontconfig(), pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(Fontconfig(), pattern, &result));
    // Fontconfig answers with the nearest font even when it lacks what was asked for, so the
    // caller's test decides whether the match counts.
    if (!match || !accept(match.get())) return false;
    // The path belongs to the matched pattern, so it is copied into the string before the pattern
    // is released on return.
    FcChar8* path = nullptr;
    if (FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || !path) return false;
    *file = reinterpret_cast<const char*>(path);
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    return true;
}

// The installed font of exactly this family (fontconfig substitutes another
// when it has none, which would make the choice the machine's).
bool FindFamily(const char* family, std::string* file, int* index) {
    if (!Fontconfig()) return false;
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    return Match(
        pattern.get(),
        [family](FcPattern* m) {
            FcChar8* name = nullptr;
            // A font can carry several family names, for example in different languages, so each
            // is compared until fontconfig reports no more.
            for (int i = 0; FcPatternGetString(m, FC_FAMILY, i, &name) == FcResultMatch; ++i)
                if (std::strcmp(reinterpret_cast<const char*>(name), family) == 0) return true;
            return false;
        },
        file, index);
}

// Any installed font with the character.
bool FindCharacter(char32_t code, std::string* file, int* index) {
    if (!Fontconfig()) return false;
    Pattern pattern(FcPatternCreate());
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, code);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, set);
    // The pattern holds its own reference to the set, so this one can be dropped at once.
    FcCharSetDestroy(set);
    return Match(
        pattern.get(),
        [code](FcPattern* m) {
            FcCharSet* has = nullptr;
            return FcPatternGetCharSet(m, FC_CHARSET, 0, &has) == FcResultMatch && FcCharSetHasChar(has, code);
        },
        file, index);
}

// Spaces and marks join the run before them rather than start one of their
// own face, so a run is not cut inside a word.
bool JoinsRun(char32_t code) {
    if (code == U' ' || code == 0x00A0 || code == 0x200D || code == 0x200C) return true;
    const hb_unicode_general_category_t c = hb_unicode_general_category(hb_unicode_funcs_get_default(), code);
    return c == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || c == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           c == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

}  // namespace

// One opened font file and, once a run has needed it, its HarfBuzz font. The shaper keeps a
// reference of its own to the FreeType face, so the face is freed when both have been released.
struct Font::Face {
    std::string file;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    // Zero means no size has been set yet; callers clamp sizes to at least 1, so the first
    // SetFaceSize takes effect.
    int size = 0;  // the pixel size set on the face
    ~Face() {
        if (shaper) hb_font_destroy(shaper);
        if (face) FT_Done_Face(face);
    }
};

const char* Font::DefaultPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

Font::Font() = default;

Font::~Font() {
    if (buffer_) hb_buffer_destroy(static_cast<hb_buffer_t*>(buffer_));
    // Members are destroyed only after this body has run, by which time the library is gone, so
    // the faces have to be cleared here by hand.
    faces_.clear();  // before the library they belong to
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

// Appends a face at the end of the chain. A file that cannot be opened throws before anything is
// added, so the chain stays as it was.
void Font::AddFace(const std::string& file, int index) {
    FT_Face face = nullptr;
    if (FT_New_Face(static_cast<FT_Library>(library_), file.c_str(), index, &face) != 0)
        throw FontError("cannot read the font " + file + (std::filesystem::exists(file) ? "" : " (no such file)"));
    auto f = std::make_unique<Face>();
    f->file = file;
    f->face = face;
    faces_.push_back(std::move(f));
}

std::shared_ptr<Font> Font::Load(const std::string& path) {
    std::shared_ptr<Font> font(new Font());
    font->path_ = path;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) throw FontError("cannot start FreeType");
    // Stored before the first face is opened, so that if AddFace throws, the destructor still
    // frees the library.
    font->library_ = library;
    font->AddFace(path, 0);
    for (const char* family : kCjkFamilies) {
        std::string file;
        int index = 0;
        // A family that is missing or cannot be read gives way to the next one, and with none at
        // all the font still loads, just without a CJK face.
        if (!FindFamily(family, &file, &index)) continue;
        try {
            font->AddFace(file, index);
        } catch (const FontError&) {
            continue;
        }
        break;
    }
    font->buffer_ = hb_buffer_create();
    return font;
}

std::shared_ptr<Font> Font::Default() {
    static std::shared_ptr<Font> font;
    // A failed load leaves the pointer empty, so the next call tries again instead of keeping the
    // failure.
    if (!font) {
        try {
            font = Load(DefaultPath());
        } catch (const FontError& e) {
            throw FontError(std::string(e.what()) + "; the default font comes with Debian's fonts-dejavu-core");
        }
    }
    return font;
}

std::vector<std::string> Font::facePaths() const {
    std::vector<std::string> out;
    for (const auto& f : faces_) out.push_back(f->file);
    return out;
}

// Sets a face to a pixel size, skipping the work when it already has it. The shaper has taken its
// scale from the FreeType face, so it must be told of the change or it would go on shaping at the
// old size.
void Font::SetFaceSize(std::size_t index, int pixelSize) {
    Face& f = *faces_[index];
    if (f.size == pixelSize) return;
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize));
    f.size = pixelSize;
    if (f.shaper) hb_ft_font_changed(f.shaper);
}

// Finds or creates the record of one pixel size, with sizes held to 1 to 1000. The map never moves
// its entries, so a returned reference survives the creation of other sizes.
Font::Size& Font::SizeOf(int pixelSize) {
    pixelSize = std::clamp(pixelSize, 1, 1000);
    auto [it, fresh] = sizes_.try_emplace(pixelSize);
    Size& size = it->second;
    if (fresh) {
        SetFaceSize(0, pixelSize);
        const FT_Face face = faces_[0]->face;
        // FreeType gives these in 64ths of a pixel: 1216 means 19 pixels.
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

// Tries the faces in order, then asks fontconfig for one more. The answer is remembered for each
// character, so the search through fontconfig runs at most once for it, even when it finds
// nothing.
std::size_t Font::FaceFor(char32_t code) {
    if (auto it = faceOfCode_.find(code); it != faceOfCode_.end()) return it->second;
    std::size_t found = faces_.size();
    for (std::size_t i = 0; i < faces_.size() && found == faces_.size(); ++i)
        if (FT_Get_Char_Index(faces_[i]->face, code) != 0) found = i;
    // The limit counts every face in the chain, the font's own included. Control characters below
    // 0x20 never start a search.
    if (found == faces_.size() && faces_.size() < kMaxFaces && code >= 0x20) {
        std::string file;
        int index = 0;
        if (FindCharacter(code, &file, &index)) {
            try {
                AddFace(file, index);
                if (FT_Get_Char_Index(faces_.back()->face, code) != 0) found = faces_.size() - 1;
            } catch (const FontError&) {}
        }
    }
    if (found == faces_.size()) found = 0;  // the font's own missing-glyph box
    faceOfCode_.emplace(code, found);
    return found;
}

const Font::Glyph& Font::GetGlyph(char32_t code, int pixelSize) {
    const std::size_t face = FaceFor(code);
    return GlyphOf(Key(face, FT_Get_Char_Index(faces_[face]->face, code)), pixelSize);
}

// Looks the glyph up in the size's table and renders it on a miss. A glyph that FreeType cannot
// load is stored empty, with no advance, and is not tried again. References stay valid as the
// table grows.
const Font::Glyph& Font::GlyphOf(std::uint32_t key, int pixelSize) {
    pixelSize = std::clamp(pixelSize, 1, 1000);
    Size& size = SizeOf(pixelSize);
    if (auto it = size.glyphs.find(key); it != size.glyphs.end()) return it->second;
    const std::size_t face = std::min<std::size_t>(key >> 24, faces_.size() - 1);
    // SizeOf sets only the first face, and only when the size is new; this face may have been used
    // at another size since.
    SetFaceSize(face, pixelSize);
    const FT_Face f = faces_[face]->face;
    Glyph glyph;
    if (FT_Load_Glyph(f, key & 0xFFFFFF, FT_LOAD_RENDER) == 0) {
        const FT_GlyphSlot slot = f->glyph;
        glyph.advance = static_cast<float>(slot->advance.x) / 64.0f;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        glyph.width = static_cast<int>(slot->bitmap.width);
        glyph.height = static_cast<int>(slot->bitmap.rows);
        // A space has an advance but no pixels, so it takes no room in the atlas. The bitmap lives
        // in the face's slot until the next glyph is loaded, so it is copied now.
        if (glyph.width > 0 && glyph.height > 0) Place(size, glyph, slot->bitmap.buffer, slot->bitmap.pitch);
    }
    return size.glyphs.emplace(key, glyph).first->second;
}

// Text is shaped a word at a time (spaces apart), each word cached: a
// list's labels share most of their words, so a new label is mostly
// answered from the cache. Nothing joins or kerns across a space.
std::vector<Font::ShapedGlyph> Font::Shape(const std::u32string& text, int pixelSize) {
    pixelSize = std::clamp(pixelSize, 1, 1000);
    std::u32string key;
    key.reserve(text.size() + 1);
    // The size leads the key, so the same text at two sizes makes two entries.
    key.push_back(static_cast<char32_t>(pixelSize));
    key += text;
    if (auto it = shaped_.find(key); it != shaped_.end()) {
        ++cacheHits_;
        return it->second;
    }
    std::vector<ShapedGlyph> out;
    out.reserve(text.size());
    std::u32string word;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = begin + 1;
        // A space is a word of its own, so two spaces in a row are shaped as two words: "ab cd"
        // splits into "ab", " " and "cd".
        if (text[begin] != U' ')
            while (end < text.size() && text[end] != U' ') ++end;
        word.assign(text, begin, end - begin);
        // Each glyph is copied because the cached word must keep clusters counted from its own
        // start. In "ab cd" the word "cd" begins at 3, so its cluster 1 becomes 4 here.
        for (ShapedGlyph g : ShapeWord(word, pixelSize)) {
            g.cluster += static_cast<std::uint32_t>(begin);
            out.push_back(g);
        }
        begin = end;
    }
    if (shaped_.size() >= kShapeCacheSize) shaped_.clear();
    shaped_.emplace(std::move(key), out);
    return out;
}

// Shapes one word, or returns it from the cache. The reference points into the cache, which a
// later call may empty, so use the result before shaping another word.
const std::vector<Font::ShapedGlyph>& Font::ShapeWord(const std::u32string& text, int pixelSize) {
    std::u32string key;
    key.reserve(text.size() + 1);
    key.push_back(static_cast<char32_t>(pixelSize));
    key += text;
    if (auto it = words_.find(key); it != words_.end()) return it->second;
    std::vector<ShapedGlyph> out;
    auto* buffer = static_cast<hb_buffer_t*>(buffer_);
    // Runs of one face each; the whole word is every run's context, so
    // shaping across a run's edge sees its neighbours.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t face = FaceFor(text[begin]);
        std::size_t end = begin + 1;
        while (end < text.size()) {
            const char32_t c = text[end];
            // A mark or joiner stays with the current face if that face has it, even when an
            // earlier face in the chain has it too.
            if (JoinsRun(c) && FT_Get_Char_Index(faces_[face]->face, c) != 0) {
                ++end;
                continue;
            }
            if (FaceFor(c) != face) break;
            ++end;
        }
        // Must come before the shaper is created, since a new HarfBuzz font takes its scale from
        // the size set on the face.
        SetFaceSize(face, pixelSize);
        Face& f = *faces_[face];
        if (!f.shaper) {
            f.shaper = hb_ft_font_create_referenced(f.face);
            // Advances as FreeType renders the glyphs: hinted, like their bitmaps.
            hb_ft_font_set_load_flags(f.shaper, FT_LOAD_DEFAULT);
        }
        hb_buffer_clear_contents(buffer);
        // The whole word is passed with the run's offset and length, so clusters come back as
        // indices into the word and need no shift for later runs.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(text.data()), static_cast<int>(text.size()),
                            static_cast<unsigned>(begin), static_cast<int>(end - begin));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(f.shaper, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
        // After shaping, codepoint holds the glyph index in this face, no longer a character,
        // which is what Key needs.
        for (unsigned i = 0; i < count; ++i)
            out.push_back({Key(face, info[i].codepoint), static_cast<float>(pos[i].x_advance) / 64.0f,
                           static_cast<float>(pos[i].x_offset) / 64.0f, static_cast<float>(pos[i].y_offset) / 64.0f,
                           info[i].cluster});
        // Counts runs, not words: a word that takes two faces adds 2.
        ++shapeRuns_;
        begin = end;
    }
    if (words_.size() >= kShapeCacheSize) words_.clear();
    return words_.emplace(std::move(key), std::move(out)).first->second;
}

// Shelf packing: glyphs left to right in rows; the atlas doubles in height
// when full (its version changes, so graphics rebuild their coordinates).
void Font::Place(Size& size, Glyph& glyph, const unsigned char* bitmap, int pitch) {
    Texture& atlas = size.atlas;
    const int w = std::min(glyph.width, kAtlasWidth - 2 * kGlyphPadding);
    if (size.shelfX + w + kGlyphPadding > kAtlasWidth) {
        size.shelfY += size.shelfHeight + kGlyphPadding;
        size.shelfX = 0;
        size.shelfHeight = 0;
    }
    // The width is fixed, so added rows leave the existing pixels where they are. Texture
    // coordinates are fractions of the height, though, so they change, and version tells graphics
    // so.
    while (size.shelfY + glyph.height + kGlyphPadding > atlas.height) {
        atlas.height *= 2;
        atlas.alpha.resize(static_cast<std::size_t>(atlas.width) * atlas.height, 0);
        ++atlas.version;
    }
    glyph.atlasX = size.shelfX + kGlyphPadding;
    glyph.atlasY = size.shelfY + kGlyphPadding;
    // Rows are copied singly because the bitmap's pitch and the atlas width differ.
    for (int row = 0; row < glyph.height; ++row)
        std::memcpy(&atlas.alpha[static_cast<std::size_t>(glyph.atlasY + row) * atlas.width + glyph.atlasX],
                    bitmap + static_cast<std::ptrdiff_t>(row) * pitch, static_cast<std::size_t>(w));
    ++atlas.revision;
    size.shelfX += w + kGlyphPadding;
    size.shelfHeight = std::max(size.shelfHeight, glyph.height + kGlyphPadding);
}

}  // namespace engine::ui
