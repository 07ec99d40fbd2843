// The support launcher as scripts and templates see it.
#include "services/support/support_bindings.h"

#include "engine/ui/template_types.h"
#include "script/bridge/component_factories.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/registration.h"
#include "services/support/zendesk_sdk.h"

// Scripts reach the same members the engine uses. The two open methods throw std::logic_error
// until Awake has made the support UI, and a script that calls Awake itself has the template
// instantiated again.
void script::RegisterSupportBindings(Registry& r) {
    script::RegisterComponent<ZendeskSDK>(r, "ZendeskSDK", "Brings the support UI into the game and opens its screens.")
        .Base<engine::Behaviour>()
        .StaticProperty("Instance", "The first ZendeskSDK that woke, or nil.", [] { return ZendeskSDK::Instance(); })
        .Field("zendeskMainPrefabs", "The support UI's template.", &ZendeskSDK::zendeskMainPrefabs)
        .Field("zendeskMainGo", "The live copy of the support UI.", &ZendeskSDK::zendeskMainGo)
        .Field("zendeskMain", "The support UI's main component.", &ZendeskSDK::zendeskMain)
        .Method("Awake", "Registers the instance and makes the support UI from its template.",
                [](ZendeskSDK& z) { z.Awake(); })
        .Method("OpenHelpCenter", "Opens the help center.", [](ZendeskSDK& z) { z.OpenHelpCenter(); })
        .Method("OpenSupport", "Opens the support request form (no tags).", [](ZendeskSDK& z) { z.OpenSupport(); });
}

// Only the template reference is offered to templates: Awake fills zendeskMainGo and zendeskMain
// itself, overwriting whatever they held. The reference has to be in place before Awake runs,
// since Awake throws without it.
void services::RegisterSupportTemplateTypes(engine::ui::TemplateTypes& t) {
    t.Type<ZendeskSDK>("ZendeskSDK").Field("zendeskMainPrefabs", &ZendeskSDK::zendeskMainPrefabs);
}
