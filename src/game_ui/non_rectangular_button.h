// NonRectangularButton: an invisible UI hit area shaped by the polygon
// collider of its object. It draws nothing; a pointer hits it only inside the
// polygon (edges included), so clicks elsewhere in its rectangle pass to what
// lies behind. Without a polygon collider it takes no pointer at all.
#pragma once

#include "engine/ui/graphic.h"
#include "engine/ui/polygon_collider.h"

class NonRectangularButton : public engine::ui::Image, public engine::ui::ICanvasRaycastFilter {
public:
    NonRectangularButton() { useLegacyMeshGeneration = true; }

    engine::Handle<engine::ui::PolygonCollider2D> areaPolygon;
    // The polygon, taken from the object on first use.
    engine::Handle<engine::ui::PolygonCollider2D> Polygon();

    bool IsRaycastLocationValid(engine::ui::Vector2 screenPoint, engine::ui::Camera* eventCamera) override;

protected:
    void OnPopulateMesh(engine::ui::VertexHelper& vh) override { vh.Clear(); }
};
