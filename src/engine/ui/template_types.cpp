/*
 * Builds the shared registry of component types that templates can name, and answers lookups in
 * it. Global() fills the registry on its first call, with the engine's own types from Builtins and
 * then with whatever the installed filler adds. A registration opens a record and appends fields
 * to it, and the Find calls later hand such records out. The two file-level variables carry the
 * state between InstallFiller and Global(), so a filler may come before or after the first use.
 */
#include "engine/ui/template_types.h"

#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/polygon_collider.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/slider.h"
#include "engine/ui/text.h"

#include <algorithm>

namespace engine::ui {

// Stands before Builtins because a specialisation must be declared before the first code that
// instantiates it. Names match by exact spelling, capitals included.
template <>
struct EnumNames<TextAnchor> {
    static const std::vector<std::pair<const char*, TextAnchor>>& names() {
        static const std::vector<std::pair<const char*, TextAnchor>> n = {
            {"UpperLeft", TextAnchor::UpperLeft},       {"UpperCenter", TextAnchor::UpperCenter},
            {"UpperRight", TextAnchor::UpperRight},     {"MiddleLeft", TextAnchor::MiddleLeft},
            {"MiddleCenter", TextAnchor::MiddleCenter}, {"MiddleRight", TextAnchor::MiddleRight},
            {"LowerLeft", TextAnchor::LowerLeft},       {"LowerCenter", TextAnchor::LowerCenter},
            {"LowerRight", TextAnchor::LowerRight},
        };
        return n;
    }
};

template <>
struct EnumNames<ScrollRect::MovementType> {
    static const std::vector<std::pair<const char*, ScrollRect::MovementType>>& names() {
        static const std::vector<std::pair<const char*, ScrollRect::MovementType>> n = {
            {"Unrestricted", ScrollRect::MovementType::Unrestricted},
            {"Elastic", ScrollRect::MovementType::Elastic},
            {"Clamped", ScrollRect::MovementType::Clamped},
        };
        return n;
    }
};

namespace {

// Both variables start from constants, so they are set before any dynamic initialiser runs and
// InstallFiller can be called from one.
void (*g_filler)(TemplateTypes&) = nullptr;
bool g_built = false;

template <typename G>
void GraphicFields(TemplateTypes::Builder<G>& b) {
    b.Field("color", &G::color).Field("raycastTarget", &G::raycastTarget);
}

void Builtins(TemplateTypes& t) {
    // The lambda hands back the object's own RectTransform, where Type would add a component.
    t.ExistingType<RectTransform>("engine.ui.RectTransform",
                                  [](GameObject& o) -> Component& { return *RectTransform::Of(o); })
        .Field("anchorMin", &RectTransform::anchorMin)
        .Field("anchorMax", &RectTransform::anchorMax)
        .Field("pivot", &RectTransform::pivot)
        .Field("anchoredPosition", &RectTransform::anchoredPosition)
        .Field("sizeDelta", &RectTransform::sizeDelta)
        .Field("localRotation", &RectTransform::localRotation)
        .Field("localScale", &RectTransform::localScale);
    t.Type<Canvas>("engine.ui.Canvas")
        .Field("sortingOrder", &Canvas::sortingOrder)
        .Field("worldCamera", &Canvas::worldCamera);
    // The builder is kept in a variable so that GraphicFields can add the shared fields to it. It
    // refers to the record, which stays put while more types are registered.
    auto image = t.Type<Image>("engine.ui.Image");
    GraphicFields(image);
    auto text = t.Type<Text>("engine.ui.Text");
    GraphicFields(text);
    text.Field("text", &Text::text)
        .Field("fontSize", &Text::fontSize)
        .Field("lineSpacing", &Text::lineSpacing)
        .Field("alignment", &Text::alignment)
        .Field("wrap", &Text::wrap);
    t.Type<ScrollRect>("engine.ui.ScrollRect")
        .Field("content", &ScrollRect::content)
        .Field("viewport", &ScrollRect::viewport)
        .Field("horizontal", &ScrollRect::horizontal)
        .Field("vertical", &ScrollRect::vertical)
        .Field("movementType", &ScrollRect::movementType)
        .Field("elasticity", &ScrollRect::elasticity)
        .Field("inertia", &ScrollRect::inertia)
        .Field("decelerationRate", &ScrollRect::decelerationRate)
        .Field("scrollSensitivity", &ScrollRect::scrollSensitivity);
    // Registered without fields: a template can name the type, but Field() finds nothing in it.
    t.Type<RectMask2D>("engine.ui.RectMask2D");
    // value is read and set through functions, hence Property, and float is spelled out because it
    // cannot be deduced from the lambdas.
    t.Type<Slider>("engine.ui.Slider")
        .Field("minValue", &Slider::minValue)
        .Field("maxValue", &Slider::maxValue)
        .Field("wholeNumbers", &Slider::wholeNumbers)
        .Property<float>(
            "value", [](const Slider& s) { return s.value(); }, [](Slider& s, float v) { s.SetValueWithoutNotify(v); });
    t.Type<PolygonCollider2D>("engine.ui.PolygonCollider2D")
        .Field("points", &PolygonCollider2D::points)
        .Field("offset", &PolygonCollider2D::offset);
    t.Type<Camera>("engine.ui.Camera")
        .Field("position", &Camera::position)
        .Field("orthographicSize", &Camera::orthographicSize);
}

}  // namespace

// The pointer leads into the fields vector, so it holds only until another field is added to this
// type. If two fields share a name, the first one registered is found.
const TemplateField* TemplateComponentType::Field(const std::string& n) const {
    for (const auto& f : fields)
        if (f.name == n) return &f;
    return nullptr;
}

TemplateTypes& TemplateTypes::Global() {
    static TemplateTypes types;
    if (!g_built) {
        // Set before the fill, so a filler that itself calls Global() gets the registry back
        // instead of starting the fill again.
        g_built = true;
        Builtins(types);
        if (g_filler) g_filler(types);
    }
    return types;
}

void TemplateTypes::InstallFiller(void (*filler)(TemplateTypes&)) {
    // Once the registry is built a filler runs at once. Before that it is only stored, and storing
    // a second one replaces the first.
    if (g_built) filler(Global());
    else g_filler = filler;
}

TemplateComponentType& TemplateTypes::Open(const std::string& name, std::type_index type) {
    // A name that is already registered gives back its existing record, with the type it was first
    // opened for.
    for (auto& t : types_)
        if (t->name == name) return *t;
    types_.push_back(std::make_unique<TemplateComponentType>());
    types_.back()->name = name;
    types_.back()->type = type;
    return *types_.back();
}

const TemplateComponentType* TemplateTypes::Find(const std::string& name) const {
    for (const auto& t : types_)
        if (t->name == name) return t.get();
    return nullptr;
}

// Compares the exact type, so asking for a base class does not find a record of a derived one; IsA
// answers that question.
const TemplateComponentType* TemplateTypes::Find(std::type_index type) const {
    for (const auto& t : types_)
        if (t->type == type) return t.get();
    return nullptr;
}

std::vector<std::string> TemplateTypes::Names() const {
    std::vector<std::string> names;
    for (const auto& t : types_) names.push_back(t->name);
    // types_ is in registration order, which depends on the filler, so the names are sorted for a
    // steady listing.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace engine::ui
