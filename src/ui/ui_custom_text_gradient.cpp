#include "ui/ui_custom_text_gradient.h"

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
    // The highest and lowest heights: whatever the order of the tests, a
    // height above the top cannot also be below the bottom.
    for (int i = start; i < end; ++i) {
        const float y = list[static_cast<std::size_t>(i)].position.y;
        topY = std::max(topY, y);
        bottomY = std::min(bottomY, y);
    }
    const float height = topY - bottomY;
    const float base[4] = {float(bottomColor.r), float(bottomColor.g), float(bottomColor.b), float(bottomColor.a)};
    const float span[4] = {float(topColor.r) - base[0], float(topColor.g) - base[1], float(topColor.b) - base[2],
                           float(topColor.a) - base[3]};
    const float scale = height > 0 ? 1.0f / height : 0.0f;
    auto channel = [](float b, float d, float t) { return static_cast<std::uint8_t>(static_cast<int>(b + d * t)); };
    for (int i = start; i < end; ++i) {
        UIVertex& v = list[static_cast<std::size_t>(i)];
        const float t = height > 0 ? std::clamp((v.position.y - bottomY) * scale, 0.0f, 1.0f) : 1.0f;
        v.color = {channel(base[0], span[0], t), channel(base[1], span[1], t), channel(base[2], span[2], t),
                   channel(base[3], span[3], t)};
    }
}
