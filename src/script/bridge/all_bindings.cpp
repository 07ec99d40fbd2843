// Every subsystem's binding file, called by name. A direct call is what keeps
// a binding object in the link (the subsystems are static libraries, and an
// object that nothing references is left out); a subsystem whose binding file
// does not exist yet is skipped at compile time.
#include "script/bridge/registration.h"

namespace script {

void RegisterAllBindings(Registry& registry) {
    RegisterEngineBindings(registry);
#if __has_include("script/script_bindings.cpp")
    RegisterScriptBindings(registry);
#endif
#if __has_include("util/util_bindings.cpp")
    RegisterUtilBindings(registry);
#endif
#if __has_include("boot/boot_bindings.cpp")
    RegisterBootBindings(registry);
#endif
#if __has_include("hotfix/hotfix_bindings.cpp")
    RegisterHotfixBindings(registry);
#endif
#if __has_include("network/network_bindings.cpp")
    RegisterNetworkBindings(registry);
#endif
#if __has_include("platform/platform_bindings.cpp")
    RegisterPlatformBindings(registry);
#endif
#if __has_include("services/services_bindings.cpp")
    RegisterServicesBindings(registry);
#endif
#if __has_include("ui/ui_bindings.cpp")
    RegisterUiBindings(registry);
#endif
#if __has_include("sdk/sdk_bindings.cpp")
    RegisterSdkBindings(registry);
#endif
#if __has_include("interop/interop_bindings.cpp")
    RegisterInteropBindings(registry);
#endif
}

}  // namespace script
