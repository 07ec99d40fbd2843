// Every subsystem's binding file, called by name. The direct call is what
// keeps a binding object in the link: the subsystems are static libraries, and
// an object that nothing references is left out. A new subsystem with a Lua
// face adds its line here.
#include "script/bridge/registration.h"

namespace script {

void RegisterAllBindings(Registry& registry) {
    RegisterEngineBindings(registry);
    RegisterScriptBindings(registry);
    RegisterUtilBindings(registry);
    RegisterHotfixBindings(registry);
    RegisterNetworkBindings(registry);
    RegisterPlatformBindings(registry);
}

}  // namespace script
