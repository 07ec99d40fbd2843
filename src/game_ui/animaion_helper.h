// Canned feedback animations for UI elements, built from the engine's
// tweens with their defaults (one play, no delay, tween::kDefaultEase).
#pragma once

#include "base/action.h"
#include "engine/handle.h"
#include "engine/ui/rect_transform.h"

class AnimaionHelper {
public:
    AnimaionHelper() = delete;

    // A 0.30-second rotational shake of the local rotation, ending at
    // (0, 0, 0); logs "shake Func" when done. Tweens playing on their own
    // with this transform as target are completed at once, callbacks fired.
    static void shake(const engine::Handle<engine::ui::RectTransform>& transform);
    // A 0.35-second jump of the local Y with a squash and stretch of the
    // local scale, ending at local Y 0 and scale (1, 1, 1); then onComplete
    // (when set).
    static void buttonJump(const engine::Handle<engine::ui::RectTransform>& transform, Action<> onComplete);
};
