// Registers the hotfix stage's services (HotfixMethod) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterHotfixBindings(Registry& registry);
}  // namespace script
