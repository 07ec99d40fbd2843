// The list of every subsystem's script bindings.
#pragma once

namespace script {
class Registry;
}

namespace bindings {

// Registers every subsystem's classes into `registry`. Registry::Global() is
// filled with this in every program that links the bindings layer.
void RegisterAll(script::Registry& registry);

}  // namespace bindings
