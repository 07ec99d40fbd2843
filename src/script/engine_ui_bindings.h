// Registers what scripts reach of the engine's UI layer (CS.engine.ui.*) with
// the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterEngineUiBindings(Registry& registry);
}  // namespace script
