// Registers the platform subsystem (NativeHelper, AndroidHelper, the iOS services) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterPlatformBindings(Registry& registry);
}  // namespace script
