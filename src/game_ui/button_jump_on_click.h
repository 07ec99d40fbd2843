// Gives a button the jump: a click plays AnimaionHelper::buttonJump on the
// object's transform and logs "button jump done: NAME" when it lands. For
// screens built from templates, where the button needs no script.
#pragma once

#include "engine/behaviour.h"
#include "engine/ui/event_system.h"

class ButtonJumpOnClick final : public engine::Behaviour, public engine::ui::IPointerClickHandler {
public:
    void OnPointerClick(engine::ui::PointerEventData& e) override;
};
