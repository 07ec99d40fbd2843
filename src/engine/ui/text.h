// A text label: one quad per glyph, from a real font (font.h), laid out in
// lines inside the rectangle. Lines break at "\n" and, with wrapping on, at
// the last space that keeps a line inside the rectangle's width (a word wider
// than the rectangle stays whole).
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
    // Lines of the last built mesh.
    int lineCount() const { return lines_; }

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
    bool fontWarned_ = false;
};

// UTF-8 to code points; a malformed byte reads as U+FFFD.
std::u32string DecodeUtf8(const std::string& text);

}  // namespace engine::ui
