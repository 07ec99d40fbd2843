// Registers what scripts reach of the engine stand-in (CS.engine.*) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterEngineBindings(Registry& registry);
}  // namespace script
