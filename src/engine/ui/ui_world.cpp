/*
 * Keeps one engine's screen size, its list of canvases and its queue of timed input. The size is
 * settled once in the constructor; SetInput then replaces the queue, and BeginFrame moves what is
 * due from it into the event system and lets that process it. Canvases are held by handle, so a
 * destroyed one drops out of the list without having to unregister.
 */
#include "engine/ui/ui_world.h"

#include "engine/device_profile.h"
#include "engine/engine.h"
#include "engine/ui/canvas.h"

#include <algorithm>

namespace engine::ui {

UiWorld& World() { return Engine::Require().ui(); }

UiWorld::UiWorld(Engine& engine) : engine_(engine) {
    const auto& options = engine.options();
    // Both sizes must be positive to count; with only one given, the pair is ignored and the
    // device profile decides.
    if (options.screenWidth > 0 && options.screenHeight > 0) {
        screenWidth = options.screenWidth;
        screenHeight = options.screenHeight;
        return;
    }
    // The device section's own check lives with the device; here only usable
    // sizes are taken, each one the profile leaves out keeping its default.
    const auto& screen = engine.device().Section("screen");
    auto take = [&](const char* key, int& into) {
        const auto it = screen.find(key);
        // Checked as long long before the narrowing to int, so a huge number is refused instead of
        // wrapping into a plausible size. 65536 is the largest accepted.
        if (it != screen.end() && it->is_number_integer() && it->get<long long>() > 0 &&
            it->get<long long>() <= 1 << 16)
            into = it->get<int>();
    };
    take("width", screenWidth);
    take("height", screenHeight);
}

void UiWorld::AddCanvas(Canvas& canvas) {
    for (const auto& c : canvases_)
        if (c.get() == &canvas) return;
    std::erase_if(canvases_, [](const Handle<Canvas>& c) { return !c.alive(); });
    canvases_.push_back(HandleOf(canvas));
}

std::vector<Canvas*> UiWorld::canvases() {
    std::vector<Canvas*> out;
    for (const auto& c : canvases_)
        if (Canvas* canvas = c.get()) out.push_back(canvas);
    return out;
}

void UiWorld::SetInput(std::vector<InputEvent> events) {
    input_ = std::move(events);
    nextInput_ = 0;
}

void UiWorld::BeginFrame() {
    const std::int64_t frame = engine_.frameCount();
    const double time = engine_.time();
    // Frame-timed and time-timed events are each in order; the scan stops once
    // both kinds have reached an event that is not yet due.
    bool frameWaiting = false, timeWaiting = false;
    for (std::size_t i = nextInput_; i < input_.size() && !(frameWaiting && timeWaiting); ++i) {
        InputEvent& e = input_[i];
        if (e.line < 0) continue;  // applied
        // The small tolerance absorbs rounding: a game time of 0.9999999999999999 still meets an
        // event set for 1.0.
        const bool due = e.byTime ? e.time <= time + 1e-9 : e.frame <= frame;
        if (!due) {
            (e.byTime ? timeWaiting : frameWaiting) = true;
            continue;
        }
        if ((e.byTime && timeWaiting) || (!e.byTime && frameWaiting)) continue;
        // Input counts y from the opposite edge: with a height of 1920, y = 100 becomes 1820.
        const Vector2 screen{e.position.x, static_cast<float>(screenHeight) - e.position.y};
        switch (e.kind) {
            case InputEvent::Kind::Down:
                events_.InjectPointer({PointerInput::Kind::Down, e.finger, screen});
                break;
            case InputEvent::Kind::Move:
                events_.InjectPointer({PointerInput::Kind::Move, e.finger, screen});
                break;
            case InputEvent::Kind::Up:
                events_.InjectPointer({PointerInput::Kind::Up, e.finger, screen});
                break;
            case InputEvent::Kind::Scroll:
                events_.InjectPointer({PointerInput::Kind::Scroll, e.finger, screen, e.scrollDelta});
                break;
            case InputEvent::Kind::Key:
                engine_.PressKeyThisFrame(e.key);
                if (e.key == KeyCode::LeftArrow) events_.InjectMove(MoveDirection::Left);
                if (e.key == KeyCode::RightArrow) events_.InjectMove(MoveDirection::Right);
                if (e.key == KeyCode::UpArrow) events_.InjectMove(MoveDirection::Up);
                if (e.key == KeyCode::DownArrow) events_.InjectMove(MoveDirection::Down);
                break;
        }
        // Marks the event as applied, since nextInput_ cannot pass one still waiting. With a
        // frame-100 event ahead of one due at 0.5 s, the second runs first and later scans skip it
        // by this mark.
        e.line = -1;
    }
    while (nextInput_ < input_.size() && input_[nextInput_].line < 0) ++nextInput_;
    events_.Process();
}

}  // namespace engine::ui
