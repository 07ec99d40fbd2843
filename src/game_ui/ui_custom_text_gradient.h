// UICustomTextGradient: a mesh effect that recolours every vertex of its
// graphic's mesh with a vertical two-colour gradient over the whole mesh:
// bottomColor at the lowest vertex, topColor at the highest, a linear mix
// between (for a label of several lines, top of the first line to bottom of
// the last).
//
// A mesh whose vertices all lie at one height has no gradient to span: its
// vertices take topColor. ApplyGradient keeps to the list: a range beyond its
// end stops at the end.
#pragma once

#include "engine/ui/graphic.h"

#include <vector>

class UICustomTextGradient : public engine::ui::BaseMeshEffect {
public:
    engine::ui::Color32 topColor{255, 255, 255, 255};
    engine::ui::Color32 bottomColor{0, 0, 0, 255};

    void ModifyMesh(engine::ui::VertexHelper& vh) override;
    void ApplyGradient(std::vector<engine::ui::UIVertex>& vertexList, int start, int end) const;

private:
    std::vector<engine::ui::UIVertex> scratch_;  // reused between rebuilds
};
