// Registers the scripts' face of the SQLite gateway (SqLiteHelper,
// IQueryResult); called from the util subsystem's binding function.
#pragma once

namespace script {
class Registry;
}

void RegisterSqliteBindings(script::Registry& registry);
