// Every subsystem's binding registration, called by name. This layer sits
// above every subsystem, so it is the one place that may name them all.
#include "bindings/all_bindings.h"

#include "engine/ui/template_types.h"
#include "hotfix/hotfix_bindings.h"
#include "network/network_bindings.h"
#include "platform/platform_bindings.h"
#include "script/bridge/registration.h"
#include "script/engine_bindings.h"
#include "script/engine_ui_bindings.h"
#include "script/script_bindings.h"
#include "sdk/sdk_bindings.h"
#include "services/services_bindings.h"
#include "services/support/support_bindings.h"
#include "storage/storage_bindings.h"
#include "touch/touch_bindings.h"
#include "game_ui/game_ui_bindings.h"
#include "unity_helper/unity_helper_bindings.h"
#include "util/util_bindings.h"

namespace bindings {

// Fills a script registry and a template type table by passing each through the subsystems' own
// registration functions in a fixed sequence. RegisterAll and RegisterTemplateTypes keep no state
// and work on whatever object the caller passes, while InstallAll hands their addresses to the
// registry and template classes as the process-wide fillers. A new subsystem's bindings need a
// call here to be part of that set.
void RegisterAll(script::Registry& registry) {
    script::RegisterEngineBindings(registry);
    script::RegisterEngineUiBindings(registry);
    script::RegisterScriptBindings(registry);
    script::RegisterUtilBindings(registry);
    script::RegisterUnityHelperBindings(registry);
    script::RegisterStorageBindings(registry);
    script::RegisterHotfixBindings(registry);
    script::RegisterNetworkBindings(registry);
    script::RegisterPlatformBindings(registry);
    script::RegisterServicesBindings(registry);
    script::RegisterSdkBindings(registry);
    script::RegisterSupportBindings(registry);
    script::RegisterTouchBindings(registry);
    script::RegisterGameUiBindings(registry);
}

// The component types templates know beyond the engine's own.
void RegisterTemplateTypes(engine::ui::TemplateTypes& types) {
    sdk::RegisterTemplateTypes(types);
    services::RegisterSupportTemplateTypes(types);
    game_ui::RegisterTemplateTypes(types);
}

void InstallAll() {
    // Initialization of a local static runs the lambda once, even when several threads arrive
    // together; the others wait for it. If the lambda throws, the static stays uninitialized and
    // the next call tries again.
    static const bool installed = [] {
        script::Registry::InstallGlobal(&RegisterAll);
        engine::ui::TemplateTypes::InstallFiller(&RegisterTemplateTypes);
        return true;
    }();
    (void)installed;
}

}  // namespace bindings
