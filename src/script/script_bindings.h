// Registers the script host's own classes (RunSettings) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterScriptBindings(Registry& registry);
}  // namespace script
