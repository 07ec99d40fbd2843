// Registers the scripts' face of the small behaviours that scripts attach to
// scene objects (go:AddComponent("HelperUpdate")); called from the util
// subsystem's binding function.
#pragma once

namespace script {
class Registry;
}

void RegisterSmallBehaviourBindings(script::Registry& registry);
