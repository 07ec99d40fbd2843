// A hold that lets frames run back to back while a stage hands over.
#pragma once

#include <memory>

namespace engine {

// While one is held, Run() does not pace: the next frame begins as soon as
// the last one ends. A stage hand-over holds one for its few short frames
// (local loads that complete at the next pump, a behaviour that starts in the
// next frame), so the next stage's first frame does not wait for the frame
// rate. Main thread only; empty when made without a current engine.
class FrameHurry {
public:
    FrameHurry() = default;
    // Hurries the current engine, if there is one.
    static FrameHurry Begin();
    FrameHurry(FrameHurry&& other) noexcept = default;
    FrameHurry& operator=(FrameHurry&& other) noexcept;
    ~FrameHurry() { End(); }
    void End();
    explicit operator bool() const { return !count_.expired(); }

private:
    explicit FrameHurry(const std::shared_ptr<int>& count);
    std::weak_ptr<int> count_;  // the engine's holder count; expired with the engine
};

}  // namespace engine
