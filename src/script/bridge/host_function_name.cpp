#include "script/bridge/host_function_name.h"

#include <lua.hpp>

#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"

namespace script {

std::string HostFunctionName(lua_State* L, int index) {
    if (!lua_iscfunction(L, index) || !lua_getupvalue(L, index, 1)) return {};
    const void* set = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    detail::EnvCore* core = set ? detail::CoreOf(L) : nullptr;
    if (!core || !core->runtime) return {};
    // A light userdata of another library's closure may hold any address:
    // only one of this state's own overload sets is read.
    for (const auto& overloads : core->runtime->overloads)
        if (overloads.get() == set) return overloads->owner + "." + overloads->name;
    return {};
}

}  // namespace script
