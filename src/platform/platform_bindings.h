// Registers the platform facade (NativeHelper) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterPlatformBindings(Registry& registry);
}  // namespace script
