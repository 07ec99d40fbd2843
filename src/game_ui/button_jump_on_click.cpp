/*
 * Starts the jump on a click and tests the captured handle before logging its end, as the object
 * may be gone by then.
 */
#include "game_ui/button_jump_on_click.h"

#include "engine/log.h"
#include "game_ui/animaion_helper.h"

void ButtonJumpOnClick::OnPointerClick(engine::ui::PointerEventData&) {
    auto transform = engine::ui::RectTransform::Of(gameObject());
    engine::LogFormat(engine::LogLevel::Info, "button jump: {}", name());
    AnimaionHelper::buttonJump(transform, [transform] {
        if (transform) engine::LogFormat(engine::LogLevel::Info, "button jump done: {}", transform->name());
    });
}
