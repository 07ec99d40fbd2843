/*
 * Turns injected pointer and direction input into handler calls on UI objects. Injecting only
 * queues an action; Process runs the queue in order and then updates the selected object. Down,
 * move, up and scroll actions each raycast at the pointer's position to find their target. A
 * finger's Pointer entry carries the press, drag and hover state from one action to the next, so a
 * move or release acts on what the press recorded.
 */
#include "engine/ui/event_system.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_world.h"

#include <algorithm>

namespace engine::ui {

namespace detail {
void ReportHandlerException(GameObject& target, const std::exception_ptr& error) {
    std::string what = "unknown exception";
    try {
        // Rethrowing is the way to reach the text inside an exception_ptr; anything not derived
        // from std::exception keeps the default text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {}
    LogFormat(LogLevel::Error, "UI event handler on {0} failed: {1}", target.name(), what);
}
}  // namespace detail

namespace {
constexpr double kDoubleClickSeconds = 0.3;

// Sends to the first handler from `start` up; returns the object that took it.
template <typename Handler, typename Data>
Handle<GameObject> ExecuteHierarchy(const Handle<GameObject>& start, Data& data, void (Handler::*method)(Data&)) {
    Handle<GameObject> target = GetEventHandler<Handler>(start);
    if (GameObject* t = target.get()) ExecuteEvent<Handler>(*t, data, method);
    // An empty result tells the caller that nothing took the event; HandleDown then looks for a
    // click handler instead.
    return target;
}

// Lists the hit object first and its root last; an empty hit gives an empty chain.
std::vector<Handle<GameObject>> ChainOf(const Handle<GameObject>& hit) {
    std::vector<Handle<GameObject>> chain;
    for (Handle<GameObject> o = hit; o; o = o->parent()) chain.push_back(o);
    return chain;
}

bool Contains(const std::vector<Handle<GameObject>>& chain, const Handle<GameObject>& o) {
    return std::any_of(chain.begin(), chain.end(), [&](const Handle<GameObject>& c) { return c.get() == o.get(); });
}
}  // namespace

EventSystem& EventSystem::current() { return World().eventSystem(); }

void EventSystem::InjectPointer(PointerInput input) {
    queue_.push_back([this, input] {
        Pointer& p = pointers_[input.finger];
        p.data->pointerId = input.finger;
        switch (input.kind) {
            case PointerInput::Kind::Down:
                // A press has no delta, since the finger may land far from where it last was.
                p.data->delta = {};
                p.data->position = input.position;
                HandleDown(p);
                break;
            case PointerInput::Kind::Move:
                // Must come before position is overwritten: from (100, 200) to (110, 195) the
                // delta is (10, -5).
                p.data->delta = input.position - p.data->position;
                p.data->position = input.position;
                HandleMove(p);
                break;
            case PointerInput::Kind::Up:
                // A release at a new place is first played as a move, so hover and drag handlers
                // get the last step before the press ends.
                if (!(input.position == p.data->position)) {
                    p.data->delta = input.position - p.data->position;
                    p.data->position = input.position;
                    HandleMove(p);
                }
                HandleUp(p);
                break;
            case PointerInput::Kind::Scroll:
                p.data->position = input.position;
                HandleScroll(p, input.scrollDelta);
                break;
        }
    });
}

void EventSystem::InjectMove(MoveDirection direction) {
    queue_.push_back([this, direction] {
        // The selection is read when the action runs, so a press queued earlier in the same batch
        // decides who gets the move.
        GameObject* target = selected_.get();
        if (!target) return;
        AxisEventData data;
        data.selectedObject = selected_;
        data.moveDir = direction;
        data.moveVector = direction == MoveDirection::Left    ? Vector2{-1, 0}
                          : direction == MoveDirection::Right ? Vector2{1, 0}
                          : direction == MoveDirection::Up    ? Vector2{0, 1}
                                                              : Vector2{0, -1};
        ExecuteEvent<IMoveHandler>(*target, data, &IMoveHandler::OnMove);
    });
}

void EventSystem::SetSelectedGameObject(const Handle<GameObject>& object) {
    if (object.get() == selected_.get()) return;
    const Handle<GameObject> previous = selected_;
    // Changed before either handler runs, so both OnDeselect and OnSelect already find the new
    // selection here.
    selected_ = object;
    BaseEventData data;
    data.selectedObject = object;
    if (GameObject* p = previous.get()) ExecuteEvent<IDeselectHandler>(*p, data, &IDeselectHandler::OnDeselect);
    if (GameObject* n = object.get()) ExecuteEvent<ISelectHandler>(*n, data, &ISelectHandler::OnSelect);
}

Handle<GameObject> EventSystem::RaycastAll(Vector2 screenPoint, std::vector<RaycastResult>* all) {
    struct Candidate {
        Graphic* graphic;
        Camera* camera;
    };
    std::vector<Candidate> drawn;
    for (Canvas* canvas : Canvas::ActiveCanvases()) {
        Camera* camera = canvas->worldCamera.get();
        ForEachInDrawingOrder(canvas->gameObject(), [&](GameObject& o) {
            for (auto& g : o.GetComponents<Graphic>())
                if (Graphic* graphic = g.get()) drawn.push_back({graphic, camera});
        });
    }
    Handle<GameObject> top;
    // What is drawn last lies on top, so the walk goes backwards and the first graphic to accept
    // the point is the topmost.
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
        if (!it->graphic->Raycast(screenPoint, it->camera)) continue;
        Handle<GameObject> hit = it->graphic->gameObject().handle();
        if (!top) top = hit;
        // One hit is enough for the return value; with a list the walk goes on and appends the
        // rest, topmost first.
        if (!all) break;
        all->push_back({hit, screenPoint});
    }
    return top;
}

bool EventSystem::IsPointerOverGameObject(int finger) {
    auto it = pointers_.find(finger);
    return it != pointers_.end() && RaycastAll(it->second.data->position).alive();
}

void EventSystem::Process() {
    // Handlers may inject more; those run in the next frame.
    auto queue = std::move(queue_);
    // A moved-from container may still hold elements, so it is emptied before handlers can add to
    // it.
    queue_.clear();
    for (auto& action : queue) action();
    if (GameObject* s = selected_.get()) {
        BaseEventData data;
        data.selectedObject = selected_;
        ExecuteEvent<IUpdateSelectedHandler>(*s, data, &IUpdateSelectedHandler::OnUpdateSelected);
    } else {
        // Replaces a handle whose object is gone with an empty one.
        selected_ = {};
    }
}

void EventSystem::UpdateHover(Pointer& p, const Handle<GameObject>& hit) {
    std::vector<Handle<GameObject>> chain = ChainOf(hit);
    PointerEventData& data = *p.data;
    // Exits go from the innermost object outwards, enters below from the outermost inwards.
    // Objects in both chains hear neither: moving from one button to its sibling in a panel sends
    // an exit and an enter to the buttons and nothing to the panel.
    for (const auto& old : p.hovered)
        if (GameObject* o = old.get(); o && !Contains(chain, old))
            ExecuteEvent<IPointerExitHandler>(*o, data, &IPointerExitHandler::OnPointerExit);
    data.pointerEnter = hit;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (GameObject* o = it->get(); o && !Contains(p.hovered, *it))
            ExecuteEvent<IPointerEnterHandler>(*o, data, &IPointerEnterHandler::OnPointerEnter);
    // Stored only now, because the enter loop still compares against the old chain.
    p.hovered = std::move(chain);
}

void EventSystem::HandleDown(Pointer& p) {
    PointerEventData& data = *p.data;
    const Handle<GameObject> hit = RaycastAll(data.position);
    data.pointerCurrentRaycast = {hit, data.position};
    UpdateHover(p, hit);

    data.eligibleForClick = true;
    data.dragging = false;
    // Set again on each press and before OnInitializePotentialDrag runs, so a handler that clears
    // it there does so for this press only.
    data.useDragThreshold = true;
    data.pressPosition = data.position;
    data.pointerPressRaycast = data.pointerCurrentRaycast;
    data.used = false;

    // With no select handler at or above the hit, this clears the selection.
    SetSelectedGameObject(GetEventHandler<ISelectHandler>(hit));

    Handle<GameObject> pressed = ExecuteHierarchy<IPointerDownHandler>(hit, data, &IPointerDownHandler::OnPointerDown);
    // Lets an object that handles clicks but not presses still be recorded as pressed, which
    // HandleUp needs for a click.
    if (!pressed) pressed = GetEventHandler<IPointerClickHandler>(hit);
    const double now = Engine::Require().time();
    // Counts presses on the same object, each less than 0.3 s after the one before: presses at
    // 10.0, 10.2 and 10.4 count 1, 2, 3, and one at 10.8 starts again at 1.
    if (pressed && pressed.get() == p.lastPressed.get() && now - p.lastPressTime < kDoubleClickSeconds)
        ++data.clickCount;
    else data.clickCount = 1;
    p.lastPressTime = now;
    p.lastPressed = pressed;
    data.pointerPress = pressed;
    data.rawPointerPress = hit;
    data.pointerDrag = GetEventHandler<IDragHandler>(hit);
    if (GameObject* d = data.pointerDrag.get())
        ExecuteEvent<IInitializePotentialDragHandler>(*d, data,
                                                      &IInitializePotentialDragHandler::OnInitializePotentialDrag);
    p.pressed = true;
}

void EventSystem::HandleMove(Pointer& p) {
    PointerEventData& data = *p.data;
    const Handle<GameObject> hit = RaycastAll(data.position);
    data.pointerCurrentRaycast = {hit, data.position};
    UpdateHover(p, hit);
    // Without a press, or with no drag handler under it, a move changes only the hover state.
    if (!p.pressed || !data.pointerDrag) return;

    if (!data.dragging) {
        const float threshold = static_cast<float>(pixelDragThreshold);
        // Compares squares to spare a root. With a threshold of 10, an offset of (6, 7) gives 85
        // and waits, while (6, 8) gives 100 and starts the drag.
        if (data.useDragThreshold && (data.position - data.pressPosition).sqrMagnitude() < threshold * threshold)
            return;
        if (GameObject* d = data.pointerDrag.get())
            ExecuteEvent<IBeginDragHandler>(*d, data, &IBeginDragHandler::OnBeginDrag);
        // Set after OnBeginDrag, so that handler still sees dragging as false.
        data.dragging = true;
    }
    // A drag ends the press: no click, and the pressed object hears its up now.
    if (data.pointerPress && data.pointerPress.get() != data.pointerDrag.get()) {
        if (GameObject* pressed = data.pointerPress.get())
            ExecuteEvent<IPointerUpHandler>(*pressed, data, &IPointerUpHandler::OnPointerUp);
        data.eligibleForClick = false;
        // Emptying this makes the block run once per drag and keeps HandleUp from sending a second
        // OnPointerUp.
        data.pointerPress = {};
        data.rawPointerPress = {};
    }
    if (GameObject* d = data.pointerDrag.get()) ExecuteEvent<IDragHandler>(*d, data, &IDragHandler::OnDrag);
}

void EventSystem::HandleUp(Pointer& p) {
    PointerEventData& data = *p.data;
    // A release with no press before it sends nothing.
    if (!p.pressed) return;
    const Handle<GameObject> hit = RaycastAll(data.position);
    data.pointerCurrentRaycast = {hit, data.position};

    if (GameObject* pressed = data.pointerPress.get())
        ExecuteEvent<IPointerUpHandler>(*pressed, data, &IPointerUpHandler::OnPointerUp);
    const Handle<GameObject> clickHandler = GetEventHandler<IPointerClickHandler>(hit);
    // A click needs the release to find the same handler that the press recorded. An object that
    // took both press and drag keeps its press, so it can still be clicked after a drag, and then
    // no drop is sent.
    if (data.pointerPress && data.pointerPress.get() == clickHandler.get() && data.eligibleForClick) {
        ExecuteEvent<IPointerClickHandler>(*clickHandler.get(), data, &IPointerClickHandler::OnPointerClick);
    } else if (data.pointerDrag && data.dragging) {
        ExecuteHierarchy<IDropHandler>(hit, data, &IDropHandler::OnDrop);
    }
    if (data.pointerDrag && data.dragging)
        if (GameObject* d = data.pointerDrag.get())
            ExecuteEvent<IEndDragHandler>(*d, data, &IEndDragHandler::OnEndDrag);

    // Reset only after the handlers, since OnDrop and OnEndDrag still read the drag state from
    // data.
    data.eligibleForClick = false;
    data.pointerPress = {};
    data.rawPointerPress = {};
    data.dragging = false;
    data.pointerDrag = {};
    p.pressed = false;
    // A lifted finger is over nothing.
    UpdateHover(p, {});
}

void EventSystem::HandleScroll(Pointer& p, Vector2 delta) {
    PointerEventData& data = *p.data;
    const Handle<GameObject> hit = RaycastAll(data.position);
    data.pointerCurrentRaycast = {hit, data.position};
    data.scrollDelta = delta;
    ExecuteHierarchy<IScrollHandler>(hit, data, &IScrollHandler::OnScroll);
    // The data object is shared with the finger's later events, so the scroll amount must not stay
    // in it.
    data.scrollDelta = {};
}

}  // namespace engine::ui
