// The error message of a failing script, for tests of what scripts see.
#pragma once

#include "script/bridge/lua_env.h"
#include "script/bridge/lua_error.h"

#include <string>

namespace support {

// What running `code` in `env` raised, or "no error".
inline std::string ScriptErrorOf(script::LuaEnv& env, const std::string& code) {
    try {
        env.DoString(code);
    } catch (const script::LuaError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace support
