// Tweens: timed value animations of a UI transform's local rotation, local Y
// and local scale, driven by the engine's game clock (Time::deltaTime, in the
// Update stage of each frame).
//
// A tween made by LocalRotate/LocalMoveY/LocalScale plays by itself from the
// next update, with its transform as its target. Appended to a sequence it
// leaves the top level and plays as one step of the sequence instead:
// appended tweens play one after another, appended callbacks run when the
// sequence's time reaches them. A sequence has no target. Everything is
// released when it finishes.
//
// The default: one play, no delay, ease kDefaultEase (OutQuad: a quick start
// that settles softly into the target, which suits short feedback motions).
// A tween's start value is read when it begins to play, so a step continues
// from wherever the previous one left the transform.
//
// A tween whose target has been destroyed stops without touching it; a
// sequence holding such a tween stops with it (its later callbacks do not
// run, since they would act on an object that is gone).
//
// Design note: tweens and sequences live in flat pools owned by a driver
// behaviour of the current engine, addressed by slot and generation, so a
// handle to a finished tween fails safely and a running frame allocates
// nothing. Main thread only.
#pragma once

#include "engine/handle.h"
#include "engine/ui/math.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {
class Object;
namespace ui {
class RectTransform;
}
}  // namespace engine

namespace engine::tween {

using ui::Vector3;

enum class Ease : std::uint8_t {
    Linear,
    InSine,
    OutSine,
    InOutSine,
    InQuad,
    OutQuad,
    InOutQuad,
    InCubic,
    OutCubic,
    InOutCubic,
    InQuart,
    OutQuart,
    InOutQuart,
    InExpo,
    OutExpo,
    InOutExpo,
    InBack,
    OutBack,
    InOutBack,
};

// The ease of every tween that sets none.
inline constexpr Ease kDefaultEase = Ease::OutQuad;

// The eased progress for a linear progress t in [0, 1]: 0 at 0, 1 at 1.
float Evaluate(Ease ease, float t);
// "Linear", "InSine", ... "InOutBack"; nullopt for an unknown name.
std::optional<Ease> EaseFromName(std::string_view name);
std::string_view EaseName(Ease ease);

// A tween, as created or appended. Empty or finished handles do nothing.
class Tween {
public:
    Tween() = default;
    // Still waiting or playing (on its own or inside a sequence).
    bool isActive() const;
    Tween& SetEase(Ease ease);
    // Runs when the tween ends (or is completed with its callbacks).
    Tween& OnComplete(std::function<void()> callback);
    // The transform it animates (null once it is gone or the tween finished).
    ui::RectTransform* target() const;
    float duration() const;
    friend bool operator==(const Tween&, const Tween&) = default;

private:
    friend class Sequence;
    friend struct Access;
    std::uint32_t slot_ = 0, generation_ = 0;
};

class Sequence {
public:
    Sequence() = default;
    bool isActive() const;
    // Plays `tween` after everything appended so far; the tween leaves the
    // top level. A tween already in a sequence, or finished, is refused
    // (std::logic_error).
    Sequence& Append(Tween tween);
    // Runs `callback` once the steps appended so far are done.
    Sequence& AppendCallback(std::function<void()> callback);
    // Seconds from start to end.
    float duration() const;

private:
    friend struct Access;
    std::uint32_t slot_ = 0, generation_ = 0;
};

// A new, empty sequence of the current engine, playing from the next update.
Sequence NewSequence();
// Local Euler angles (degrees) to `euler`, each axis the shortest way round.
Tween LocalRotate(const Handle<ui::RectTransform>& target, Vector3 euler, float duration);
// Local position's Y to `y`.
Tween LocalMoveY(const Handle<ui::RectTransform>& target, float y, float duration);
// Local scale to `scale`.
Tween LocalScale(const Handle<ui::RectTransform>& target, Vector3 scale, float duration);

// The top-level tweens playing with `target` as their target (tweens inside
// sequences are the sequences' own and not listed).
std::vector<Tween> TweensByTarget(const Object& target);
// Brings one top-level tween to its end value at once and releases it,
// running its callback when `withCallbacks`. Returns whether it was playing.
bool Complete(Tween tween, bool withCallbacks);
// Complete on every top-level tween of `target`; returns how many there were.
int Complete(const Object& target, bool withCallbacks);
// Top-level tweens and sequences still playing in the current engine.
std::size_t PlayingCount();

}  // namespace engine::tween
