// A text label: one quad per glyph, shaped with its font (font.h: kerning,
// ligatures, fallback faces for characters the font lacks), laid out in lines
// inside the rectangle. Lines break at "\n" and, with wrapping on, at the
// last break that keeps a line inside the rectangle's width: after a space
// (which is dropped), or beside a CJK character (not before closing
// punctuation). A word wider than the rectangle stays whole.
#pragma once

#include "engine/ui/font.h"
#include "engine/ui/graphic.h"

#include <memory>
#include <string>

namespace engine::ui {

// Where the block of lines sits in the rectangle.
enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

class Text : public Graphic {
public:
    std::string text;
    int fontSize = 14;
    float lineSpacing = 1;
    TextAnchor alignment = TextAnchor::UpperLeft;
    bool wrap = true;
    // Null: the default font (loaded on first use).
    std::shared_ptr<Font> font;

    const Texture* mainTexture() override;
    // The layout's figures, right on reading: the mesh is built first when
    // something that shapes it changed.
    int lineCount();
    // The widest line's width without wrapping, and the height of the lines
    // as laid out in the rectangle's width.
    float preferredWidth();
    float preferredHeight();

protected:
    void OnPopulateMesh(VertexHelper& vh) override;
    bool MeshInputsChanged() override;

private:
    Font* ResolveFont();
    std::string builtText_;
    int builtSize_ = 0;
    float builtSpacing_ = 0;
    TextAnchor builtAlignment_ = TextAnchor::UpperLeft;
    bool builtWrap_ = true;
    std::shared_ptr<Font> builtFont_;
    int lines_ = 0;
    float preferredWidth_ = 0, preferredHeight_ = 0;
    bool fontWarned_ = false;
};

// UTF-8 to code points; a malformed byte reads as U+FFFD.
std::u32string DecodeUtf8(const std::string& text);

}  // namespace engine::ui
