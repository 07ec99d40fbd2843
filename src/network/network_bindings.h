// Registers the game-server connection (network.ProtobufSocket) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterNetworkBindings(Registry& registry);
}  // namespace script
