// Registers the scripts' face of the small behaviours that scripts attach to
// scene objects (go:AddComponent("HelperUpdate")); called by the bindings
// layer.
#pragma once

namespace script {
class Registry;
void RegisterUtilBindings(Registry& registry);
}  // namespace script
