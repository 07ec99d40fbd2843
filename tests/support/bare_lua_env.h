// Options for a Lua environment with no host classes under CS, for tests of
// the bridge itself.
#pragma once

#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"

namespace support {

inline const script::Registry& NoClasses() {
    static script::Registry registry;
    return registry;
}

inline script::LuaEnvOptions BareLuaEnv(const char* name = "test") {
    script::LuaEnvOptions options;
    options.registry = &NoClasses();
    options.name = name;
    return options;
}

}  // namespace support
