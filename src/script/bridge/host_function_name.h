// Names a function the bridge installed for a host class member, for tools
// that show where time goes (the profiler): "UnityHelper.Log". Owner thread.
#pragma once

#include <string>

struct lua_State;

namespace script {

// The function at `index` as "Class.Member" when it is a bound member of a
// host class of this state, else empty.
std::string HostFunctionName(lua_State* L, int index);

}  // namespace script
