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
    for (int i = start; i < end; ++i) {
        const float y = list[static_cast<std::size_t>(i)].position.y;
        if (y > topY) topY = y;
        else if (y < bottomY) bottomY = y;
    }
    const float height = topY - bottomY;
    const Color32 top = topColor, bottom = bottomColor;
    auto mix = [](std::uint8_t b, std::uint8_t t, float k) {
        return static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(b) + (static_cast<float>(t) - static_cast<float>(b)) * k));
    };
    for (int i = start; i < end; ++i) {
        UIVertex& v = list[static_cast<std::size_t>(i)];
        const float t = height > 0 ? std::clamp((v.position.y - bottomY) / height, 0.0f, 1.0f) : 1.0f;
        v.color = {mix(bottom.r, top.r, t), mix(bottom.g, top.g, t), mix(bottom.b, top.b, t), mix(bottom.a, top.a, t)};
    }
}
