// The game's UI components as scripts and templates see them.
// NonRectangularButton and PlayVideo are not script-facing.
#include "game_ui/game_ui_bindings.h"

#include "engine/ui/template_types.h"
#include "script/bridge/component_factories.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/registration.h"
#include "script/engine_ui_convert.h"
#include "engine/space/space.h"
#include "touch/touch_camera.h"
#include "game_ui/button_jump_on_click.h"
#include "game_ui/drag_drop_events.h"
#include "game_ui/mobile_touch_camera_3d.h"
#include "game_ui/non_rectangular_button.h"
#include "game_ui/play_video.h"
#include "game_ui/scroll_list.h"
#include "game_ui/slider_ex.h"
#include "game_ui/ui_custom_text_gradient.h"
#include "game_ui/ui_event_listener.h"

#include <algorithm>
#include <stdexcept>

using Assets::UI::ScrollList;
using engine::Handle;
using engine::ui::PointerEventData;
using engine::ui::RectTransform;

namespace {
// Converts a number from a script into an enumerator of E, throwing std::invalid_argument when it
// lies outside 0 to last. It relies on E's values running from 0 to last without gaps, and each
// caller passes last by hand, so adding an enumerator means raising that number at its call sites.
// With last 1 and what "arrangement", a value of 2 throws "arrangement must be from 0 to 1".
template <typename E>
E EnumFrom(int v, int last, const char* what) {
    if (v < 0 || v > last)
        throw std::invalid_argument(std::string(what) + " must be from 0 to " + std::to_string(last));
    // The cast itself checks nothing, so the range test has to come first.
    return static_cast<E>(v);
}
}  // namespace

// Registers the components that scripts can use, one chain for each type. Field binds a member
// directly, so a script's write goes straight into it; Property and Method go through a lambda
// wherever a number must be checked or a setter has to run. A Property given a single lambda has a
// getter only. Mind the two spellings on the list: ChildCount can be written and goes through
// SetChildCount without force, while childCount just reads the member.
void script::RegisterGameUiBindings(Registry& r) {
    script::RegisterComponent<ScrollList>(r, "Assets.UI.ScrollList",
                                          "A recycling list or grid of items in the scroll view of its object.")
        .Base<engine::Behaviour>()
        .Field("onItemRender", "function(index, item RectTransform) filling an item; nil: none.",
               &ScrollList::onItemRender)
        .Property(
            "arrangement", "0 horizontal, 1 vertical (the default).",
            [](const ScrollList& s) { return static_cast<int>(s.arrangement); },
            [](ScrollList& s, int v) { s.arrangement = EnumFrom<ScrollList::Arrangement>(v, 1, "arrangement"); })
        .Field("rowSpace", "Vertical gap between items.", &ScrollList::rowSpace)
        .Field("columuSpace", "Horizontal gap between items.", &ScrollList::columuSpace)
        .Property(
            "horizontalAlign", "0 left, 1 middle, 2 right (vertical lists).",
            [](const ScrollList& s) { return static_cast<int>(s.horizontalAlign); },
            [](ScrollList& s, int v) {
                // EnumFrom throws before the assignment happens, so a bad number such as 3 leaves
                // the old alignment in place. The member is set directly and no rebuild is asked
                // for here, unlike with MaxPerLine or Child.
                s.horizontalAlign = EnumFrom<ScrollList::HorizontalAlign>(v, 2, "horizontalAlign");
            })
        .Property(
            "verticalAlign", "0 top, 1 middle, 2 bottom (horizontal lists).",
            [](const ScrollList& s) { return static_cast<int>(s.verticalAlign); },
            [](ScrollList& s, int v) { s.verticalAlign = EnumFrom<ScrollList::VerticalAlign>(v, 2, "verticalAlign"); })
        .Field("marginTop", "Margin inside the content.", &ScrollList::marginTop)
        .Field("marginBottom", "Margin inside the content.", &ScrollList::marginBottom)
        .Field("marginLeft", "Margin inside the content.", &ScrollList::marginLeft)
        .Field("marginRight", "Margin inside the content.", &ScrollList::marginRight)
        .Property(
            "MaxPerLine", "Items per line (at least 1); setting rebuilds.",
            [](const ScrollList& s) { return s.MaxPerLine(); }, [](ScrollList& s, int v) { s.SetMaxPerLine(v); })
        .Method("SetMaxPerLine", "Sets the items per line and rebuilds.",
                [](ScrollList& s, int v) { s.SetMaxPerLine(v); })
        .Property(
            "Child", "The item template; setting rebuilds.", [](const ScrollList& s) { return s.Child(); },
            [](ScrollList& s, Handle<engine::GameObject> o) { s.SetItem(o); })
        .Method("SetItem", "Sets the item template and rebuilds.",
                [](ScrollList& s, Handle<engine::GameObject> o) { s.SetItem(o); })
        .Property(
            "ChildCount", "Entries in the list.", [](const ScrollList& s) { return s.ChildCount(); },
            [](ScrollList& s, int v) { s.SetChildCount(v, false); })
        .Method("SetChildCount", "Sets the number of entries; every shown item renders again.",
                [](ScrollList& s, int v, std::optional<bool> force) { s.SetChildCount(v, force.value_or(false)); })
        .Property(
            "ViewPort", "The viewport size; setting a new one rebuilds.",
            [](const ScrollList& s) { return s.ViewPort(); },
            [](ScrollList& s, engine::ui::Vector2 v) { s.SetViewPort(v); })
        .Method("SetViewPort", "Sets the viewport size (rebuilds unless unchanged).",
                [](ScrollList& s, engine::ui::Vector2 v) { s.SetViewPort(v); })
        .Method("ReBuild", "Lays the list out again and renders every shown item.", [](ScrollList& s) { s.ReBuild(); })
        .Method("UpdateRectItem", "Binds the items for the lines from curLineIndex.",
                [](ScrollList& s, int line, bool force) { s.UpdateRectItem(line, force); })
        .Method("GetCurLineIndex", "The first visible line.", [](const ScrollList& s) { return s.GetCurLineIndex(); })
        .Method("RefreshView", "Moves every item to the place of its index.", [](ScrollList& s) { s.RefreshView(); })
        .Method("RefreshViewItem", "Renders every shown item again.", [](ScrollList& s) { s.RefreshViewItem(); })
        .Method("AddChild", "One entry more (at the end).", [](ScrollList& s, int i) { s.AddChild(i); })
        .Method("RemoveChild", "One entry less.", [](ScrollList& s, int i) { s.RemoveChild(i); })
        .Method("BackTop", "Jumps to the start.", [](ScrollList& s) { s.BackTop(); })
        .Method("BackBottom", "Jumps to the end.", [](ScrollList& s) { s.BackBottom(); })
        .Method("SetArrangement", "Stores the arrangement for the next rebuild.",
                [](ScrollList& s, int v) {
                    // SetArrangement takes a plain int, so the number goes to the enum and back
                    // purely for the range check: 0 and 1 pass through unchanged, and anything
                    // else throws before the list is touched.
                    s.SetArrangement(static_cast<int>(EnumFrom<ScrollList::Arrangement>(v, 1, "arrangement")));
                })
        .Method("SetHorizontal", "Stores the horizontal alignment for the next rebuild.",
                [](ScrollList& s, int v) {
                    // The same round trip with three values allowed, 0 to 2. The error text says
                    // "alignment" here, where the horizontalAlign property names itself.
                    s.SetHorizontal(static_cast<int>(EnumFrom<ScrollList::HorizontalAlign>(v, 2, "alignment")));
                })
        .Method("SetVerticle", "Stores the vertical alignment for the next rebuild.",
                [](ScrollList& s, int v) {
                    // Checked like SetHorizontal but against VerticalAlign, so 2 means bottom here
                    // and right there.
                    s.SetVerticle(static_cast<int>(EnumFrom<ScrollList::VerticalAlign>(v, 2, "alignment")));
                })
        .Property("childCount", "Entries in the list.", [](const ScrollList& s) { return s.childCount; })
        .Property("totalCount", "Lines kept alive.", [](const ScrollList& s) { return s.totalCount; })
        .Property("scrollLineIndex", "First visible line at the last update.",
                  [](const ScrollList& s) { return s.scrollLineIndex; })
        .Property("startIndex", "First shown index.", [](const ScrollList& s) { return s.startIndex; })
        .Property("endIndex", "One past the last shown index.", [](const ScrollList& s) { return s.endIndex; })
        .Property("itemSize", "Size of the template.", [](const ScrollList& s) { return s.itemSize; })
        .Property("poolSize", "Item objects in the pool.",
                  [](const ScrollList& s) { return static_cast<int>(s.items.size()); });

    // Both colours are bound as plain members, under the same names that templates use for them.
    script::RegisterComponent<UICustomTextGradient>(r, "UICustomTextGradient",
                                                    "Recolours its graphic with a vertical gradient.")
        .Base<engine::Behaviour>()
        .Field("topColor", "Colour at the top of the mesh ({r, g, b, a} of bytes).", &UICustomTextGradient::topColor)
        .Field("bottomColor", "Colour at the bottom of the mesh.", &UICustomTextGradient::bottomColor);

    // Based on the engine's Slider instead of directly on Behaviour, as this is a slider with one
    // addition. Writes to immediateValue go through SetImmediateValue, the path that leaves the
    // value-changed event unraised.
    script::RegisterComponent<SliderEx>(r, "SliderEx", "A slider whose value can be set without notifying.")
        .Base<engine::ui::Slider>()
        .Property(
            "immediateValue", "The value; writing it does not raise the value-changed event.",
            [](const SliderEx& s) { return s.immediateValue(); }, [](SliderEx& s, float v) { s.SetImmediateValue(v); });

    // The callbacks are plain fields, and the On... methods let a script send an event by hand.
    // Each method takes the event data as a shared_ptr and passes on the object it points to, so
    // Relay finds the owning pointer through weak_from_this and hands the callback that same
    // object, not a copy. A method whose callback is unset does nothing.
    script::RegisterComponent<DragDropEvents>(r, "DragDropEvents",
                                              "Relays its object's drag, drop and click events to callbacks.")
        .Base<engine::Behaviour>()
        .Field("OnBeginDragAction", "function(eventData) at the start of a drag.", &DragDropEvents::OnBeginDragAction)
        .Field("OnDragAction", "function(eventData) on each drag move.", &DragDropEvents::OnDragAction)
        .Field("OnEndDragAction", "function(eventData) at the end of a drag.", &DragDropEvents::OnEndDragAction)
        .Field("OnDropAction", "function(eventData) when something is dropped on it.", &DragDropEvents::OnDropAction)
        .Field("OnPointerClickAction", "function(eventData) on a click.", &DragDropEvents::OnPointerClickAction)
        .Method("OnBeginDrag", "As a begin-drag event.",
                [](DragDropEvents& d, std::shared_ptr<PointerEventData> e) { d.OnBeginDrag(*e); })
        .Method("OnDrag", "As a drag event.",
                [](DragDropEvents& d, std::shared_ptr<PointerEventData> e) { d.OnDrag(*e); })
        .Method("OnEndDrag", "As an end-drag event.",
                [](DragDropEvents& d, std::shared_ptr<PointerEventData> e) { d.OnEndDrag(*e); })
        .Method("OnDrop", "As a drop event.",
                [](DragDropEvents& d, std::shared_ptr<PointerEventData> e) { d.OnDrop(*e); })
        .Method("OnPointerClick", "As a click event.",
                [](DragDropEvents& d, std::shared_ptr<PointerEventData> e) { d.OnPointerClick(*e); });

    using Util::UIEventListener;
    // Unlike the DragDropEvents callbacks, these are given the game object and not the event data.
    // Get accepts a missing object: an empty optional is passed on to UIEventListener::Get as a
    // null pointer, and a present handle as the pointer it holds.
    script::RegisterComponent<UIEventListener>(r, "Util.UIEventListener",
                                               "Relays thirteen UI events of its object to function(gameObject).")
        .Base<engine::Behaviour>()
        .Static(
            "Get", "The object's listener, attached when it has none.",
            [](std::optional<Handle<engine::GameObject>> o) { return UIEventListener::Get(o ? o->get() : nullptr); })
        .Field("onClick", "On a click.", &UIEventListener::onClick)
        .Field("onDown", "When a finger goes down on it.", &UIEventListener::onDown)
        .Field("onEnter", "When a pointer comes onto it.", &UIEventListener::onEnter)
        .Field("onExit", "When a pointer leaves it.", &UIEventListener::onExit)
        .Field("onUp", "When the finger that pressed it lifts.", &UIEventListener::onUp)
        .Field("onSelect", "When it is selected.", &UIEventListener::onSelect)
        .Field("onUpdateSelect", "Every frame while selected.", &UIEventListener::onUpdateSelect)
        .Field("onDeSelect", "When it stops being selected.", &UIEventListener::onDeSelect)
        .Field("onDrag", "On each drag move.", &UIEventListener::onDrag)
        .Field("onDragEnd", "At the end of a drag.", &UIEventListener::onDragEnd)
        .Field("onDrop", "When something is dropped on it.", &UIEventListener::onDrop)
        .Field("onScroll", "When the wheel turns over it.", &UIEventListener::onScroll)
        .Field("onMove", "On a navigation move while selected.", &UIEventListener::onMove);
}

namespace engine::ui {
// Pairs each arrangement with its name as text, whereas the script property uses the numbers 0 and
// 1. The specialisation sits in engine::ui, the template's own namespace, and ahead of
// RegisterTemplateTypes, because C++ wants an explicit specialisation declared before any use that
// would instantiate the template. A new enumerator needs a row here as well as a higher limit in
// the EnumFrom calls.
template <>
struct EnumNames<ScrollList::Arrangement> {
    static const std::vector<std::pair<const char*, ScrollList::Arrangement>>& names() {
        // Built once, on the first call, and kept until the program ends, so the returned
        // reference stays valid.
        static const std::vector<std::pair<const char*, ScrollList::Arrangement>> n = {
            {"Horizontal", ScrollList::Arrangement::Horizontal}, {"Vertical", ScrollList::Arrangement::Vertical}};
        return n;
    }
};
// Rows follow the script's numbering: Left 0, Middle 1, Right 2.
template <>
struct EnumNames<ScrollList::HorizontalAlign> {
    static const std::vector<std::pair<const char*, ScrollList::HorizontalAlign>>& names() {
        static const std::vector<std::pair<const char*, ScrollList::HorizontalAlign>> n = {
            {"Left", ScrollList::HorizontalAlign::Left},
            {"Middle", ScrollList::HorizontalAlign::Middle},
            {"Right", ScrollList::HorizontalAlign::Right}};
        return n;
    }
};
// A table of its own, since "Middle" is also a name in HorizontalAlign and has to give a value of
// the right type for each field.
template <>
struct EnumNames<ScrollList::VerticalAlign> {
    static const std::vector<std::pair<const char*, ScrollList::VerticalAlign>>& names() {
        static const std::vector<std::pair<const char*, ScrollList::VerticalAlign>> n = {
            {"Top", ScrollList::VerticalAlign::Top},
            {"Middle", ScrollList::VerticalAlign::Middle},
            {"Bottom", ScrollList::VerticalAlign::Bottom}};
        return n;
    }
};
}  // namespace engine::ui

// Registers the types a screen template can name, with the fields it can set. Every type
// registered for scripts above appears here under the same name, joined by some that only this
// function registers. The strings are the names templates refer to, so renaming one breaks the
// templates that use it, even when the C++ member keeps its name.
void game_ui::RegisterTemplateTypes(engine::ui::TemplateTypes& t) {
    // Values go straight into the members: item and maxPerLine skip SetItem and SetMaxPerLine,
    // which rebuild the list on each call from a script. itemSize can be written here, while
    // scripts can only read it.
    t.Type<ScrollList>("Assets.UI.ScrollList")
        .Field("arrangement", &ScrollList::arrangement)
        .Field("rowSpace", &ScrollList::rowSpace)
        .Field("columuSpace", &ScrollList::columuSpace)
        .Field("horizontalAlign", &ScrollList::horizontalAlign)
        .Field("verticalAlign", &ScrollList::verticalAlign)
        .Field("marginTop", &ScrollList::marginTop)
        .Field("marginBottom", &ScrollList::marginBottom)
        .Field("marginLeft", &ScrollList::marginLeft)
        .Field("marginRight", &ScrollList::marginRight)
        .Field("item", &ScrollList::item)
        // Below 1 counts as 1, as the script property does.
        .Property<int>(
            "maxPerLine", [](const ScrollList& s) { return s.maxPerLine; },
            [](ScrollList& s, int v) { s.maxPerLine = std::max(1, v); })
        .Property<engine::ui::Vector2>(
            "itemSize", [](const ScrollList& s) { return s.itemSize; },
            [](ScrollList& s, engine::ui::Vector2 v) { s.itemSize = v; });
    t.Type<UICustomTextGradient>("UICustomTextGradient")
        .Field("topColor", &UICustomTextGradient::topColor)
        .Field("bottomColor", &UICustomTextGradient::bottomColor);
    // All three values are bound as plain members, including the polygon for the button's area.
    t.Type<NonRectangularButton>("NonRectangularButton")
        .Field("color", &NonRectangularButton::color)
        .Field("raycastTarget", &NonRectangularButton::raycastTarget)
        .Field("areaPolygon", &NonRectangularButton::areaPolygon);
    // The starting value goes through SetImmediateValue, so filling in a template does not raise
    // the value-changed event.
    t.Type<SliderEx>("SliderEx")
        .Field("minValue", &SliderEx::minValue)
        .Field("maxValue", &SliderEx::maxValue)
        .Field("wholeNumbers", &SliderEx::wholeNumbers)
        .Property<float>(
            "immediateValue", [](const SliderEx& s) { return s.immediateValue(); },
            [](SliderEx& s, float v) { s.SetImmediateValue(v); });
    // No fields: the callbacks are functions, which scripts set later. The entry is there so that
    // a template can name the type.
    t.Type<DragDropEvents>("DragDropEvents");
    // Registered by name alone for the same reason as DragDropEvents.
    t.Type<Util::UIEventListener>("Util.UIEventListener");
    t.Type<PlayVideo>("PlayVideo").Field("videoName", &PlayVideo::videoName);
    // The ground camera of a screen: its 3D place, its lens, the game's touch
    // camera and the surface whose touches drive it.
    t.Type<engine::space::Transform3D>("engine.space.Transform3D")
        .Field("position", &engine::space::Transform3D::position)
        .Field("eulerAngles", &engine::space::Transform3D::eulerAngles);
    // Holds the lens only; position and angles belong to the Transform3D entry.
    t.Type<engine::space::Camera3D>("engine.space.Camera3D")
        .Field("orthographic", &engine::space::Camera3D::orthographic)
        .Field("fieldOfView", &engine::space::Camera3D::fieldOfView)
        .Field("orthographicSize", &engine::space::Camera3D::orthographicSize);
    // The zoom and boundary limits are stored as the template gives them, with no clamping or
    // ordering at this point.
    t.Type<MobileTouchCamera3D>("MobileTouchCamera3D")
        .Field("camZoomMin", &MobileTouchCamera3D::camZoomMin)
        .Field("camZoomMax", &MobileTouchCamera3D::camZoomMax)
        .Field("boundaryMin", &MobileTouchCamera3D::boundaryMin)
        .Field("boundaryMax", &MobileTouchCamera3D::boundaryMax)
        .Field("camFollowFactor", &MobileTouchCamera3D::camFollowFactor)
        .Field("enableSmoothing", &MobileTouchCamera3D::enableSmoothing);
    // The camera field ties the touch surface to the camera it drives.
    t.Type<touch::TouchInputController>("TouchInputController").Field("camera", &touch::TouchInputController::camera);
    // Needs no fields, as the click handler looks up the transform of its own object.
    t.Type<ButtonJumpOnClick>("ButtonJumpOnClick");
}
