// The UI state of one engine: the screen, the canvases, the event system and
// the timed input of a headless run. The engine makes it on first use and
// calls BeginFrame at the start of each frame (engine.h, stage 1).
#pragma once

#include "engine/handle.h"
#include "engine/ui/event_system.h"
#include "engine/ui/input_file.h"

#include <cstdint>
#include <vector>

namespace engine {
class Engine;
}

namespace engine::ui {

class Canvas;

class UiWorld {
public:
    explicit UiWorld(Engine& engine);

    int screenWidth = 1080;
    int screenHeight = 1920;

    EventSystem& eventSystem() { return events_; }
    void AddCanvas(Canvas& canvas);
    std::vector<Canvas*> canvases();

    // Timed input for the run: each event is applied at the start of the
    // frame it is due in (its frame number, or the first frame whose game
    // time reaches its time), in file order.
    void SetInput(std::vector<InputEvent> events);
    std::size_t pendingInput() const { return input_.size() - nextInput_; }

    void BeginFrame();

private:
    Engine& engine_;
    EventSystem events_;
    std::vector<Handle<Canvas>> canvases_;
    std::vector<InputEvent> input_;
    std::size_t nextInput_ = 0;
};

// The current engine's UI state.
UiWorld& World();

}  // namespace engine::ui
