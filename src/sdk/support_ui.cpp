/*
 * Finds the support UI's controller and opens its screens on the headless host. SupportMain::ui
 * searches the controller object's components, and the Open methods check for a profile fault,
 * activate a screen and log its name.
 */
#include "sdk/headless_support_ui.h"
#include "sdk/support_ui.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "sdk/sdk_faults.h"

#include <stdexcept>

namespace sdk {

SupportUi& SupportMain::ui() const {
    if (auto* o = controller.get())
        for (auto& c : o->GetComponents<engine::Component>())
            if (auto* ui = dynamic_cast<SupportUi*>(c.get())) return *ui;
    throw std::logic_error("the support UI on " + gameObject().name() + " has no controller");
}

namespace {
std::string Show(const engine::Handle<engine::GameObject>& screen) {
    if (auto* s = screen.get()) {
        s->SetActive(true);
        return s->name();
    }
    // An unset screen is not an error: the opening is still logged.
    return "(no screen)";
}
}  // namespace

void HeadlessSupportUi::OpenHelpCenter() {
    // Checked first, so a faulted call activates no screen and logs no opening.
    SdkFaults(engine::Engine::Require().device(), "SupportUi").Check("OpenHelpCenter");
    engine::Log(engine::LogLevel::Info, "device: support help center opened on " + Show(helpCenterScreen));
}

void HeadlessSupportUi::OpenSupportForm(const std::string& tags) {
    SdkFaults(engine::Engine::Require().device(), "SupportUi").Check("OpenSupportForm");
    engine::Log(engine::LogLevel::Info,
                "device: support request form opened on " + Show(supportFormScreen) + ", tags \"" + tags + "\"");
}

}  // namespace sdk
