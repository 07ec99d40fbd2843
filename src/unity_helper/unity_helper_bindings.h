// Registers the scripts' face of UnityHelper with the script bridge; called by
// the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterUnityHelperBindings(Registry& registry);
}  // namespace script
