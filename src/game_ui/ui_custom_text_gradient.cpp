#include "game_ui/ui_custom_text_gradient.h"

#include <algorithm>

using engine::ui::Color32;
using engine::ui::UIVertex;

void UICustomTextGradient::ModifyMesh(engine::ui::VertexHelper& vh) {
    if (!IsActive()) return;
    vh.GetUIVertexStream(scratch_);
    ApplyGradient(scratch_, 0, static_cast<int>(scratch_.size()));
    vh.Clear();
    vh.AddUIVertexTriangleStream(scratch_);
}

void UICustomTextGradient::ApplyGradient(std::vector<UIVertex>& list, int start, int end) const {
    if (list.empty()) return;
    float bottomY = list[0].position.y;
    float topY = bottomY;
    start = std::max(start, 0);
    end = std::min(end, static_cast<int>(list.size()));
    if (start >= end) return;
    // Plain pointers: the colour bytes written below may alias anything, so a
    // loop through the vector would reload it at every vertex.
    UIVertex* const first = list.data() + start;
    UIVertex* const last = list.data() + end;
    // The highest and lowest heights: whatever the order of the tests, a
    // height above the top cannot also be below the bottom.
    for (const UIVertex* v = first; v != last; ++v) {
        topY = std::max(topY, v->position.y);
        bottomY = std::min(bottomY, v->position.y);
    }
    const float height = topY - bottomY;
    const float br = bottomColor.r, bg = bottomColor.g, bb = bottomColor.b, ba = bottomColor.a;
    const float dr = float(topColor.r) - br, dg = float(topColor.g) - bg, db = float(topColor.b) - bb,
                da = float(topColor.a) - ba;
    auto channel = [](float b, float d, float t) { return static_cast<std::uint8_t>(static_cast<int>(b + d * t)); };
    for (UIVertex* v = first; v != last; ++v) {
        const float t = height > 0 ? std::clamp((v->position.y - bottomY) / height, 0.0f, 1.0f) : 1.0f;
        v->color = {channel(br, dr, t), channel(bg, dg, t), channel(bb, db, t), channel(ba, da, t)};
    }
}
