// The engine's UI layer as scripts see it. Listeners of a component's event
// are added and removed through the component (AddValueChangedListener and
// friends), so a script never holds the event apart from its component.
#include "script/engine_ui_bindings.h"

#include "engine/asset_archive.h"
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/polygon_collider.h"
#include "engine/ui/rect_mask.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/slider.h"
#include "engine/ui/template.h"
#include "engine/ui/text.h"
#include "script/bridge/component_factories.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/registration.h"
#include "script/engine_ui_convert.h"

#include <optional>
#include <stdexcept>

using namespace engine::ui;
using GameObjectHandle = engine::Handle<engine::GameObject>;

// Describes the UI classes to the script bridge in one pass over the registry: each chain names a
// class, its base where it has one, and the members scripts may use, with their help text. Plain
// data members are bound by pointer; values that need a conversion, a check or an engine call go
// through small lambdas. Those lambdas run later, when a script uses the member, so they capture
// nothing and look up shared state such as the screen, main camera or current event system at that
// moment. Graphic is registered ahead of Image and Text, which name it as their base.
void script::RegisterEngineUiBindings(Registry& r) {
    // An empty type that only gives the registry something to hang the static members on. It has
    // no data and no constructor is registered for it, so scripts use the class by name and not
    // through an object.
    struct ScreenFacade {};
    // Both properties have a getter and no setter, so they are read-only to scripts. The getter
    // asks Screen at each read, so a script that must follow a change of size has to read again
    // and not keep the number.
    r.Class<ScreenFacade>("engine.ui.Screen", "The screen the UI is laid out on, in pixels.")
        .StaticProperty("width", "Width in pixels.", [] { return Screen::width(); })
        .StaticProperty("height", "Height in pixels.", [] { return Screen::height(); });

    // The anchors, pivot, offset, size delta, rotation and scale are the stored layout and are
    // bound directly. The two positions go through the engine's getters and setters instead. The
    // rectangle's size has no setter: a script changes it through sizeDelta or
    // SetSizeWithCurrentAnchors. The class is registered with r.Class, not RegisterComponent, and
    // scripts reach an object's instance through Of, which calls Require on the handle first.
    r.Class<RectTransform>("engine.ui.RectTransform",
                           "Where a UI object sits: anchors, pivot, anchored position and size; y grows upwards.")
        .Base<engine::Component>()
        .Static("Of", "The object's RectTransform (every UI object has one).",
                [](GameObjectHandle o) { return RectTransform::Of(o.Require()); })
        .Field("anchorMin", "Lower-left anchor, in fractions of the parent's rectangle.", &RectTransform::anchorMin)
        .Field("anchorMax", "Upper-right anchor.", &RectTransform::anchorMax)
        .Field("pivot", "The point the rectangle turns and scales about, in fractions of itself.",
               &RectTransform::pivot)
        .Field("anchoredPosition", "The pivot's offset from the anchors' reference point.",
               &RectTransform::anchoredPosition)
        .Field("sizeDelta", "The size beyond what the anchors span.", &RectTransform::sizeDelta)
        .Field("localRotation", "Degrees about the z axis, counter-clockwise.", &RectTransform::localRotation)
        .Field("localScale", "Scale along x, y, z.", &RectTransform::localScale)
        .Property(
            "localPosition", "The pivot in the parent's space.",
            [](const RectTransform& t) { return t.localPosition(); },
            [](RectTransform& t, Vector3 p) { t.SetLocalPosition(p); })
        .Property(
            "position", "The pivot on screen.", [](const RectTransform& t) { return t.position(); },
            [](RectTransform& t, Vector2 p) { t.SetPosition(p); })
        .Property("size", "The rectangle's width and height.", [](const RectTransform& t) { return t.rect().size(); })
        .Method("SetParent",
                "Moves the object under another (nil: the root); keeps its place on screen unless "
                "worldPositionStays is false.",
                [](RectTransform& t, std::optional<GameObjectHandle> parent, std::optional<bool> stays) {
                    // Both arguments may be left out. No parent becomes an empty handle, which
                    // stands for the root, and no flag becomes true. The flag is optional and not
                    // a plain bool so that an omitted value and an explicit false stay apart:
                    // SetParent(p) passes true, SetParent(p, false) passes false.
                    t.SetParent(parent.value_or(GameObjectHandle()), stays.value_or(true));
                })
        .Method("SetSizeWithCurrentAnchors", "Sets the width (axis 0) or height (axis 1).",
                [](RectTransform& t, int axis, float size) { t.SetSizeWithCurrentAnchors(axis, size); })
        .Method("ContainsScreenPoint", "Whether a screen point lies inside the rectangle.",
                [](const RectTransform& t, Vector2 p) { return t.ContainsScreenPoint(p); });

    // The drawing order is bound as a plain field, so a script's write goes straight to the member
    // with no check in between.
    script::RegisterComponent<Canvas>(r, "engine.ui.Canvas", "The root of a UI tree, as large as the screen.")
        .Base<engine::Behaviour>()
        .Field("sortingOrder", "Canvases draw in this order, higher ones on top.", &Canvas::sortingOrder);

    // Holds what drawn components share, so colour, raycastTarget and SetVerticesDirty are written
    // once here and reach Image and Text through Base. It uses r.Class where those two use
    // RegisterComponent.
    r.Class<Graphic>("engine.ui.Graphic", "A UI component that draws a mesh.")
        .Base<engine::Behaviour>()
        .Field("color", "The colour its vertices are tinted with.", &Graphic::color)
        .Field("raycastTarget", "Whether pointers hit it.", &Graphic::raycastTarget)
        .Method("SetVerticesDirty", "Rebuilds the mesh the next time it is needed.",
                [](Graphic& g) { g.SetVerticesDirty(); });
    // Adds no members of its own; what a script sets on an image comes from Graphic and the bases
    // above it.
    script::RegisterComponent<Image>(r, "engine.ui.Image", "A rectangle of its colour.").Base<Graphic>();
    // The alignment travels as an int because the member is an enum. The three layout results are
    // read-only and their getters take a non-const Text, unlike the alignment getter, so check the
    // methods they call before adding const.
    script::RegisterComponent<Text>(r, "engine.ui.Text", "A text label drawn with a real font.")
        .Base<Graphic>()
        .Field("text", "The text; \\n breaks lines.", &Text::text)
        .Field("fontSize", "Pixels per em.", &Text::fontSize)
        .Field("lineSpacing", "Line height as a multiple of the font's.", &Text::lineSpacing)
        .Field("wrap", "Break lines at spaces to fit the width.", &Text::wrap)
        .Property(
            "alignment", "0 upper left ... 4 middle centre ... 8 lower right.",
            [](const Text& t) { return static_cast<int>(t.alignment); },
            [](Text& t, int a) {
                // The check comes before the cast so that a number outside the nine anchors never
                // reaches the enum. With 8 the assignment goes ahead; with 9 or -1 this throws and
                // the old alignment stays.
                if (a < 0 || a > 8) throw std::invalid_argument("alignment must be from 0 to 8");
                t.alignment = static_cast<TextAnchor>(a);
            })
        .Property("lineCount", "Lines the text takes, laid out in the rectangle.",
                  [](Text& t) { return t.lineCount(); })
        .Property("preferredWidth", "The widest line's width, without wrapping.",
                  [](Text& t) { return t.preferredWidth(); })
        .Property("preferredHeight", "The height of the lines as laid out in the rectangle's width.",
                  [](Text& t) { return t.preferredHeight(); });

    // Registers no members beyond its base; the component does its work by being on an object.
    script::RegisterComponent<RectMask2D>(
        r, "engine.ui.RectMask2D",
        "A rectangular mask: graphics under its object draw and take pointers only inside its rectangle.")
        .Base<engine::Behaviour>();

    // Content and viewport are plain fields that may be nil, and velocity is writable too, so a
    // script can start a glide as well as read one. The scroll position goes through
    // SetNormalizedPosition, since setting it means moving the content and not just storing a
    // number.
    script::RegisterComponent<ScrollRect>(r, "engine.ui.ScrollRect",
                                          "A scroll view: content moved inside a viewport by drags and the wheel.")
        .Base<engine::Behaviour>()
        .Field("content", "The content's RectTransform (nil: the view is inert).", &ScrollRect::content)
        .Field("viewport", "The viewport (nil: the scroll view's own rectangle).", &ScrollRect::viewport)
        .Field("horizontal", "Scrolls sideways.", &ScrollRect::horizontal)
        .Field("vertical", "Scrolls up and down.", &ScrollRect::vertical)
        .Property(
            "movementType", "0 unrestricted, 1 elastic (the default: springs back), 2 clamped.",
            [](const ScrollRect& s) { return static_cast<int>(s.movementType); },
            [](ScrollRect& s, int m) {
                // Keeps the cast below within the three movement types: 2 is stored as clamped,
                // while 3 or -1 throws and leaves the current type alone. A new type in the enum
                // needs this bound and the help text changed with it.
                if (m < 0 || m > 2) throw std::invalid_argument("movementType must be 0, 1 or 2");
                s.movementType = static_cast<ScrollRect::MovementType>(m);
            })
        .Field("elasticity", "Seconds, roughly, an elastic over-scroll takes to spring back (0.1).",
               &ScrollRect::elasticity)
        .Field("inertia", "A released drag glides on (true).", &ScrollRect::inertia)
        .Field("decelerationRate", "The fraction of its speed a glide keeps after a second (0.135).",
               &ScrollRect::decelerationRate)
        .Field("velocity", "The content's speed, pixels per second.", &ScrollRect::velocity)
        .Method("StopMovement", "Stops a glide or a spring at once.", [](ScrollRect& s) { s.StopMovement(); })
        .Field("scrollSensitivity", "Pixels per wheel unit.", &ScrollRect::scrollSensitivity)
        .Property(
            "normalizedPosition", "0 at the left and bottom, 1 at the right and top.",
            [](const ScrollRect& s) { return s.normalizedPosition(); },
            [](ScrollRect& s, Vector2 p) { s.SetNormalizedPosition(p); })
        .Method("AddValueChangedListener", "Calls fn(normalizedPosition) after the content moved; returns an id.",
                [](ScrollRect& s, std::function<void(Vector2)> fn) {
                    // The event's id goes out as a signed 64-bit number and is cast back to
                    // unsigned on removal, so both casts must stay a pair: id 7 leaves as 7 and
                    // returns as 7. The id is what a script needs to remove this one listener, so
                    // it has to keep it.
                    return static_cast<std::int64_t>(s.onValueChanged.AddListener(std::move(fn)));
                })
        .Method("RemoveValueChangedListener", "Removes the listener with that id.",
                [](ScrollRect& s, std::int64_t id) { s.onValueChanged.RemoveListener(static_cast<std::uint64_t>(id)); })
        .Method("RemoveAllValueChangedListeners", "Removes every listener.",
                [](ScrollRect& s) { s.onValueChanged.RemoveAllListeners(); });

    // There are two ways to write the value: the property calls SetValue, which notifies, and
    // SetValueWithoutNotify does not. A listener that corrects the slider's value can use the
    // second so as not to set itself off again.
    script::RegisterComponent<Slider>(r, "engine.ui.Slider", "A horizontal slider with a value in a range.")
        .Base<engine::Behaviour>()
        .Field("minValue", "The value at the left end.", &Slider::minValue)
        .Field("maxValue", "The value at the right end.", &Slider::maxValue)
        .Field("wholeNumbers", "Round the value to whole numbers.", &Slider::wholeNumbers)
        .Property(
            "value", "The value; setting it notifies the listeners when it changes.",
            [](const Slider& s) { return s.value(); }, [](Slider& s, float v) { s.SetValue(v); })
        .Method("SetValueWithoutNotify", "Sets the value without notifying.",
                [](Slider& s, float v) { s.SetValueWithoutNotify(v); })
        .Method("AddValueChangedListener", "Calls fn(value) when the value changes; returns an id.",
                [](Slider& s, std::function<void(float)> fn) {
                    // Works like the scroll view's listener, but the callback receives a float and
                    // the id belongs to this slider's own event. Removal looks in the event of the
                    // component it is called on, so an id must go back to the component that gave
                    // it.
                    return static_cast<std::int64_t>(s.onValueChanged.AddListener(std::move(fn)));
                })
        .Method("RemoveValueChangedListener", "Removes the listener with that id.",
                [](Slider& s, std::int64_t id) { s.onValueChanged.RemoveListener(static_cast<std::uint64_t>(id)); })
        .Method("RemoveAllValueChangedListeners", "Removes every listener.",
                [](Slider& s) { s.onValueChanged.RemoveAllListeners(); });

    // Its base is Component and not Behaviour, so what is registered for Behaviour does not reach
    // it through this chain. Mind the two spaces: the points are local to the object, while
    // OverlapPoint takes a world point.
    script::RegisterComponent<PolygonCollider2D>(r, "engine.ui.PolygonCollider2D",
                                                 "A closed outline in its object's local space.")
        .Base<engine::Component>()
        .Field("points", "The outline's corners, a list of {x, y}.", &PolygonCollider2D::points)
        .Field("offset", "Moves the outline.", &PolygonCollider2D::offset)
        .Method("OverlapPoint", "Whether a world point is inside (edges count as inside).",
                [](const PolygonCollider2D& p, Vector2 w) { return p.OverlapPoint(w); });

    // The main camera is looked up at each read and not kept by the binding, so the answer can
    // change between reads, and a script has to allow for nil.
    script::RegisterComponent<Camera>(r, "engine.ui.Camera", "An orthographic camera over the world.")
        .Base<engine::Behaviour>()
        .Field("position", "The world point at the screen's centre.", &Camera::position)
        .Field("orthographicSize", "Half the world height the screen shows.", &Camera::orthographicSize)
        .StaticProperty("main", "The first enabled camera, or nil.", [] { return Camera::main(); })
        .Method("ScreenToWorldPoint", "A screen point in the world.",
                [](const Camera& c, Vector3 p) { return c.ScreenToWorldPoint(p); })
        .Method("WorldToScreenPoint", "A world point on the screen.",
                [](const Camera& c, Vector3 p) { return c.WorldToScreenPoint(p); });

    // The one class here that is given a constructor. It starts empty, and since the fields are
    // bound as writable members a script can fill in what an entry point reads, such as position
    // and pointerId, before passing it on.
    r.Class<PointerEventData>("engine.ui.PointerEventData", "What a pointer event carries.")
        .Constructor<>("An empty event, for calling event entry points from a script.")
        .Field("pointerId", "The finger.", &PointerEventData::pointerId)
        .Field("position", "Screen position, y upwards.", &PointerEventData::position)
        .Field("delta", "Movement since the pointer's last event.", &PointerEventData::delta)
        .Field("pressPosition", "Where the finger went down.", &PointerEventData::pressPosition)
        .Field("scrollDelta", "The wheel's turn.", &PointerEventData::scrollDelta)
        .Field("clickCount", "Presses in quick succession.", &PointerEventData::clickCount)
        .Field("dragging", "A drag is under way.", &PointerEventData::dragging)
        .Field("pointerPress", "The object pressed.", &PointerEventData::pointerPress)
        .Field("pointerDrag", "The object dragged.", &PointerEventData::pointerDrag)
        .Field("pointerEnter", "The object under the pointer.", &PointerEventData::pointerEnter);

    // Another empty type to carry static members. The real event system is fetched through
    // current() inside each lambda, so a call acts on whichever system is current then.
    struct EventSystemFacade {};
    // The injected events wait for the next frame, so a script that calls PointerDown and looks
    // for its effect in the same frame will not find it yet. The down, move and up of one gesture
    // must carry the same finger number.
    r.Class<EventSystemFacade>("engine.ui.EventSystem",
                               "Pointer input from code, processed at the start of the next frame (screen pixels, "
                               "y upwards).")
        .Static("PointerDown", "A finger goes down.",
                [](int finger, float x, float y) {
                    // Kind, finger and position are given in member order; the wheel movement is
                    // left out and keeps its default.
                    EventSystem::current().InjectPointer({PointerInput::Kind::Down, finger, {x, y}});
                })
        .Static("PointerMove", "A finger moves.",
                [](int finger, float x, float y) {
                    EventSystem::current().InjectPointer({PointerInput::Kind::Move, finger, {x, y}});
                })
        .Static("PointerUp", "A finger lifts.",
                [](int finger, float x, float y) {
                    EventSystem::current().InjectPointer({PointerInput::Kind::Up, finger, {x, y}});
                })
        .Static("Scroll", "The wheel turns over a point.",
                [](float x, float y, float dx, float dy) {
                    // The wheel belongs to no finger, so 0 is passed to fill that place.
                    // Scroll(200, 300, 0, -1) gives the position {200, 300} and the wheel movement
                    // {0, -1}.
                    EventSystem::current().InjectPointer({PointerInput::Kind::Scroll, 0, {x, y}, {dx, dy}});
                })
        .StaticProperty(
            "pixelDragThreshold", "Pixels a pressed finger moves before a drag begins.",
            [] { return EventSystem::current().pixelDragThreshold; },
            [](int v) { EventSystem::current().pixelDragThreshold = v; })
        .StaticProperty("currentSelectedGameObject", "The selected object, or nil.",
                        [] { return EventSystem::current().currentSelectedGameObject(); })
        .Static("RaycastAll", "The topmost object taking pointers at a screen point, or nil.", [](float x, float y) {
            // Answers at once from the current state, unlike the injected events above, and hands
            // back a single result despite its name.
            return EventSystem::current().RaycastAll({x, y});
        });

    // Load and Parse both give a template, from which Instantiate makes copies. Copy needs no
    // template: it works from a live object.
    r.Class<Template>("engine.ui.Template", "A scene template: a tree of objects to make copies of.")
        .Static("Load", "Reads a template from an asset archive file; fails with the place of a fault.",
                [](const std::string& archivePath, const std::string& entry) {
                    auto archive = engine::AssetArchive::LoadFromFile(archivePath);
                    // A failed load comes back as an empty result, not an exception, so it is
                    // turned into one here, with the path in front, before Template::Load would be
                    // given an empty archive.
                    if (!archive) throw TemplateError(archivePath + ": not an asset archive");
                    return Template::Load(archive, entry);
                })
        .Static("Parse", "A template from JSON text.",
                [](const std::string& name, const std::string& json) { return Template::Parse(name, json); })
        .Static("Copy", "A copy of a live object and its children, under parent (nil: the root).",
                [](GameObjectHandle original, std::optional<GameObjectHandle> parent) {
                    // The original must exist, hence Require, whereas a missing parent is a valid
                    // choice and becomes the empty handle for the root.
                    return engine::ui::Instantiate(original.Require(), parent.value_or(GameObjectHandle()));
                })
        .Property("name", "Where it came from.", [](const Template& t) { return t.name(); })
        .Method("Instantiate", "A new copy under parent (nil: the root).",
                [](const Template& t, std::optional<GameObjectHandle> parent) {
                    // The same rule for a missing parent as in Copy and SetParent. The template is
                    // taken as const, so one template can serve for many copies.
                    return t.Instantiate(parent.value_or(GameObjectHandle()));
                });
}
