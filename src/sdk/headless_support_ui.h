// The support UI on a headless host: opening a screen activates its object of
// the UI template and logs "device: " with the screen (and the tags).
#pragma once

#include "engine/behaviour.h"
#include "sdk/support_ui.h"

namespace sdk {

class HeadlessSupportUi : public engine::Behaviour, public SupportUi {
public:
    engine::Handle<engine::GameObject> helpCenterScreen;
    engine::Handle<engine::GameObject> supportFormScreen;

    void OpenHelpCenter() override;
    void OpenSupportForm(const std::string& tags) override;
};

}  // namespace sdk
