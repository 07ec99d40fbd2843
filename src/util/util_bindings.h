// Registers the utilities (UnityHelper, the helpers and small behaviours) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterUtilBindings(Registry& registry);
}  // namespace script
