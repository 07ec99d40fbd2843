// The customer-support SDK's ready-made UI, as the game uses it: a main
// component on the UI's root object that gives access to a controller, which
// opens the help center and the support request form. The controller is an
// interface; the headless one (headless_support_ui.h) shows screens of the
// UI template and says what a person would see.
#pragma once

#include "engine/game_object.h"

#include <string>

namespace sdk {

class SupportUi {
public:
    virtual ~SupportUi() = default;
    virtual void OpenHelpCenter() = 0;
    virtual void OpenSupportForm(const std::string& tags) = 0;
};

// On the UI's root. `controller` is the object whose component implements
// SupportUi.
class SupportMain : public engine::Component {
public:
    engine::Handle<engine::GameObject> controller;
    // The controller; throws std::logic_error when there is none.
    SupportUi& ui() const;
};

}  // namespace sdk
