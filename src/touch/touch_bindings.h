// Registers the touch camera's script face; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterTouchBindings(Registry& registry);
}  // namespace script
