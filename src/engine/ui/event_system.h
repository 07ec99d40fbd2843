// The event system: pointers hit-tested against the graphics that take
// raycasts, topmost first (reverse drawing order, see canvas.h), honouring
// raycast filters; the pointer, selection and navigation events sent to the
// handler interfaces below.
//
// An event goes to the first object, from the hit object up through its
// parents, that has a component implementing the event's interface; every
// such component of that object receives it. Enter and exit go to each object
// the pointer came onto or left (the hit object and its parents).
//
// A press sends down (or, with no down handler, marks the click handler as
// pressed), selects the nearest selectable (ISelectHandler) and deselects the
// previous one, and tells the nearest drag handler that a drag may follow. Moving a pressed pointer farther than pixelDragThreshold from
// where it went down begins a drag on the nearest drag handler; while
// dragging, each move sends drag. A release sends up to the pressed object,
// click when the release is over the pressed object's click handler and no
// drag began, and, after a drag, drop under the pointer and end drag. Every
// frame the selected object gets update-selected. An exception out of a
// handler is logged as an error and the event goes on to the next receiver.
//
// Pointer input arrives from the input file of a headless run (input_file.h)
// or from code (Inject* below), and is processed at the start of the frame,
// after the clock advances and before Start (engine.h, stage 1).
#pragma once

#include "engine/behaviour.h"
#include "engine/game_object.h"
#include "engine/ui/math.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace engine::ui {

class Camera;
class Graphic;

enum class MoveDirection { Left, Up, Right, Down, None };

class BaseEventData {
public:
    virtual ~BaseEventData() = default;
    bool used = false;
    void Use() { used = true; }
    // The selected object when the event was made.
    Handle<GameObject> selectedObject;
};

// The raycast result a pointer event carries.
struct RaycastResult {
    Handle<GameObject> gameObject;
    Vector2 screenPosition;
    bool isValid() const { return gameObject.alive(); }
};

// Each pointer's event data lives in a shared_ptr of the event system, so a
// handler that hands it on (to a script) can hand on the object itself.
class PointerEventData : public BaseEventData, public std::enable_shared_from_this<PointerEventData> {
public:
    int pointerId = 0;  // the finger
    Vector2 position;   // screen, y upwards
    Vector2 delta;      // since the last event of this pointer
    Vector2 pressPosition;
    Vector2 scrollDelta;
    int clickCount = 0;
    bool eligibleForClick = false;
    bool dragging = false;
    bool useDragThreshold = true;
    Handle<GameObject> pointerEnter;
    Handle<GameObject> pointerPress;
    Handle<GameObject> rawPointerPress;
    Handle<GameObject> pointerDrag;
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;
    Camera* pressEventCamera = nullptr;
    Camera* enterEventCamera = nullptr;
};

class AxisEventData : public BaseEventData {
public:
    MoveDirection moveDir = MoveDirection::None;
    Vector2 moveVector;
};

// Handler interfaces; a component implements those it wants.
struct IEventSystemHandler {
    virtual ~IEventSystemHandler() = default;
};
struct IPointerClickHandler : virtual IEventSystemHandler {
    virtual void OnPointerClick(PointerEventData&) = 0;
};
struct IPointerDownHandler : virtual IEventSystemHandler {
    virtual void OnPointerDown(PointerEventData&) = 0;
};
struct IPointerUpHandler : virtual IEventSystemHandler {
    virtual void OnPointerUp(PointerEventData&) = 0;
};
struct IPointerEnterHandler : virtual IEventSystemHandler {
    virtual void OnPointerEnter(PointerEventData&) = 0;
};
struct IPointerExitHandler : virtual IEventSystemHandler {
    virtual void OnPointerExit(PointerEventData&) = 0;
};
struct ISelectHandler : virtual IEventSystemHandler {
    virtual void OnSelect(BaseEventData&) = 0;
};
struct IUpdateSelectedHandler : virtual IEventSystemHandler {
    virtual void OnUpdateSelected(BaseEventData&) = 0;
};
struct IDeselectHandler : virtual IEventSystemHandler {
    virtual void OnDeselect(BaseEventData&) = 0;
};
// Told on a press that a drag may follow (the object that would be dragged).
struct IInitializePotentialDragHandler : virtual IEventSystemHandler {
    virtual void OnInitializePotentialDrag(PointerEventData&) = 0;
};
struct IBeginDragHandler : virtual IEventSystemHandler {
    virtual void OnBeginDrag(PointerEventData&) = 0;
};
struct IDragHandler : virtual IEventSystemHandler {
    virtual void OnDrag(PointerEventData&) = 0;
};
struct IEndDragHandler : virtual IEventSystemHandler {
    virtual void OnEndDrag(PointerEventData&) = 0;
};
struct IDropHandler : virtual IEventSystemHandler {
    virtual void OnDrop(PointerEventData&) = 0;
};
struct IScrollHandler : virtual IEventSystemHandler {
    virtual void OnScroll(PointerEventData&) = 0;
};
struct IMoveHandler : virtual IEventSystemHandler {
    virtual void OnMove(AxisEventData&) = 0;
};

// One pointer action, as injected.
struct PointerInput {
    enum class Kind { Down, Move, Up, Scroll };
    Kind kind = Kind::Move;
    int finger = 0;
    Vector2 position;     // screen, y upwards
    Vector2 scrollDelta;  // Scroll
};

class EventSystem {
public:
    // The current engine's event system.
    static EventSystem& current();

    int pixelDragThreshold = 10;

    // Processed in order at the start of the next frame.
    void InjectPointer(PointerInput input);
    void InjectMove(MoveDirection direction);

    Handle<GameObject> currentSelectedGameObject() const { return selected_; }
    void SetSelectedGameObject(const Handle<GameObject>& object);
    // The topmost object whose graphic takes a pointer at this point, or empty.
    Handle<GameObject> RaycastAll(Vector2 screenPoint, std::vector<RaycastResult>* all = nullptr);
    // Whether the finger is over an object taking raycasts.
    bool IsPointerOverGameObject(int finger = 0);

    // Runs what was injected, then update-selected. Called by the engine.
    void Process();

private:
    struct Pointer {
        std::shared_ptr<PointerEventData> data = std::make_shared<PointerEventData>();
        bool pressed = false;
        std::vector<Handle<GameObject>> hovered;  // the hit object and its parents
        Handle<GameObject> lastPressed;           // for counting clicks
        double lastPressTime = -1;
    };
    void HandleDown(Pointer& p);
    void HandleMove(Pointer& p);
    void HandleUp(Pointer& p);
    void HandleScroll(Pointer& p, Vector2 delta);
    void UpdateHover(Pointer& p, const Handle<GameObject>& hit);

    std::vector<std::function<void()>> queue_;
    std::map<int, Pointer> pointers_;
    Handle<GameObject> selected_;
};

// Sends an event to every component of `target` implementing Handler;
// returns whether there was one. Exceptions are logged.
template <typename Handler, typename Data>
bool ExecuteEvent(GameObject& target, Data& data, void (Handler::*method)(Data&));
// The first object from `start` up through its parents with a Handler.
template <typename Handler>
Handle<GameObject> GetEventHandler(const Handle<GameObject>& start);

namespace detail {
void ReportHandlerException(GameObject& target, const std::exception_ptr& error);
}

template <typename Handler, typename Data>
bool ExecuteEvent(GameObject& target, Data& data, void (Handler::*method)(Data&)) {
    bool any = false;
    for (auto& c : target.GetComponents<Component>()) {
        auto* handler = dynamic_cast<Handler*>(c.get());
        if (!handler) continue;
        if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->isActiveAndEnabled()) continue;
        any = true;
        try {
            (handler->*method)(data);
        } catch (...) {
            detail::ReportHandlerException(target, std::current_exception());
        }
    }
    return any;
}

template <typename Handler>
Handle<GameObject> GetEventHandler(const Handle<GameObject>& start) {
    for (Handle<GameObject> o = start; o; o = o->parent())
        for (auto& c : o->GetComponents<Component>())
            if (dynamic_cast<Handler*>(c.get())) {
                if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && !b->isActiveAndEnabled()) continue;
                return o;
            }
    return {};
}

}  // namespace engine::ui
