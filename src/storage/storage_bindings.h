// Registers the scripts' face of the SQLite gateway (SqLiteHelper, IQueryResult) with the script bridge; called by the bindings layer.
#pragma once

namespace script {
class Registry;
void RegisterStorageBindings(Registry& registry);
}  // namespace script
