// The support UI's pieces as scripts and templates see them.
#include "sdk/sdk_bindings.h"

#include "engine/ui/template_types.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/registration.h"
#include "sdk/headless_support_ui.h"
#include "sdk/support_ui.h"

// Scripts open the screens through SupportMain: each call goes by way of ui(), which looks the
// controller up again, so a changed controller field takes effect at once and a missing one raises
// std::logic_error.
void script::RegisterSdkBindings(Registry& r) {
    r.Class<sdk::SupportMain>("sdk.SupportMain", "The support UI's main component, on its root object.")
        .Base<engine::Component>()
        .Field("controller", "The object whose component opens the screens.", &sdk::SupportMain::controller)
        .Method("OpenHelpCenter", "Opens the help center.", [](sdk::SupportMain& m) { m.ui().OpenHelpCenter(); })
        .Method("OpenSupportForm", "Opens the support request form with the tags.",
                [](sdk::SupportMain& m, const std::string& tags) { m.ui().OpenSupportForm(tags); });
}

// Both types have their object references exposed, so a template can wire the controller and the
// two screens by field name.
void sdk::RegisterTemplateTypes(engine::ui::TemplateTypes& t) {
    t.Type<SupportMain>("sdk.SupportMain").Field("controller", &SupportMain::controller);
    t.Type<HeadlessSupportUi>("sdk.HeadlessSupportUi")
        .Field("helpCenterScreen", &HeadlessSupportUi::helpCenterScreen)
        .Field("supportFormScreen", &HeadlessSupportUi::supportFormScreen);
}
