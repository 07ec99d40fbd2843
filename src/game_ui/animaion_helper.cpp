/*
 * Turns two fixed step tables into tween sequences on a UI transform, each row one tween appended
 * after the last. The shake finishes the transform's own tweens after building its sequence, the
 * jump before.
 */
#include "game_ui/animaion_helper.h"

#include "engine/log.h"
#include "engine/tween/tween.h"

namespace tween = engine::tween;
using engine::ui::Vector3;

namespace {
struct RotationStep {
    Vector3 euler;
    float duration;
};
// The Z angle changes sign at each step while the swings shrink towards the zero row, which leaves
// the element upright; three steps of 0.04 and six of 0.03 give 0.30 seconds.
const RotationStep kShake[] = {
    {{0, 0, -11.246f}, 0.04f},
    {{-0.294f, -0.12f, 4.213f}, 0.04f},
    {{-0.294f, -0.12f, -8.983f}, 0.04f},
    {{-0.291f, -0.116f, 2.467f}, 0.03f},
    {{-0.285f, -0.11f, -4.664f}, 0.03f},
    {{-0.282f, -0.107f, 2.337f}, 0.03f},
    {{0, 0, -1.427f}, 0.03f},
    {{-0.282f, -0.107f, 1.655f}, 0.03f},
    {{0, 0, 0}, 0.03f},
};
struct JumpStep {
    float y;
    Vector3 scale;
    float duration;
};
const JumpStep kJump[] = {
    {-14, {1, 0.66f, 1}, 0.05f},  {10, {0.85f, 1.14f, 1}, 0.05f}, {19, {0.8f, 1.3f, 1}, 0.05f},
    {-6, {1.3f, 0.88f, 1}, 0.1f}, {0, {1, 1, 1}, 0.1f},
};
}  // namespace

void AnimaionHelper::shake(const engine::Handle<engine::ui::RectTransform>& transform) {
    tween::Sequence sequence = tween::NewSequence();
    for (const RotationStep& s : kShake) sequence.Append(tween::LocalRotate(transform, s.euler, s.duration));
    sequence.AppendCallback([] { engine::LogInfo("shake Func"); });
    // The sequence has no target, so this leaves it (and an earlier shake's)
    // alone.
    for (const tween::Tween& t : tween::TweensByTarget(*transform)) tween::Complete(t, true);
}

void AnimaionHelper::buttonJump(const engine::Handle<engine::ui::RectTransform>& transform, Action<> onComplete) {
    tween::Complete(*transform, false);
    // Move and squash play side by side as two sequences, kept in step by sharing each row's
    // duration; onComplete hangs on one of them so that it runs once.
    tween::Sequence position = tween::NewSequence();
    tween::Sequence scale = tween::NewSequence();
    for (const JumpStep& s : kJump) {
        position.Append(tween::LocalMoveY(transform, s.y, s.duration));
        scale.Append(tween::LocalScale(transform, s.scale, s.duration));
    }
    if (onComplete) scale.AppendCallback(std::move(onComplete));
}
