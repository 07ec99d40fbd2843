// Every subsystem's binding registration, called by name, installed as the
// filler of script::Registry::Global(). This layer sits above every
// subsystem, so it is the one place that may name them all. The build links
// it whole into every program (its only entry point is the installer below,
// which nothing calls by name).
#include "bindings/all_bindings.h"

#include "hotfix/hotfix_bindings.h"
#include "network/network_bindings.h"
#include "platform/platform_bindings.h"
#include "script/bridge/registration.h"
#include "script/engine_bindings.h"
#include "script/script_bindings.h"
#include "services/services_bindings.h"
#include "storage/storage_bindings.h"
#include "util/util_bindings.h"

namespace bindings {

void RegisterAll(script::Registry& registry) {
    script::RegisterEngineBindings(registry);
    script::RegisterScriptBindings(registry);
    script::RegisterUtilBindings(registry);
    script::RegisterStorageBindings(registry);
    script::RegisterHotfixBindings(registry);
    script::RegisterNetworkBindings(registry);
    script::RegisterPlatformBindings(registry);
    script::RegisterServicesBindings(registry);
}

namespace {
const bool installed = (script::Registry::InstallGlobal(&RegisterAll), true);
}  // namespace

}  // namespace bindings
