// Hand-over values (host/hotfix_param.h) in script values, so HotfixParam
// (a text-keyed map of HotfixValue) converts like any other dictionary:
//   nil, boolean, integer, number and string map one to one;
//   a table becomes a HotfixTable copied whole, keys in iteration order.
// A table with a cycle, or nested deeper than 64 levels, fails with
// ConversionError; so does a function, userdata or thread anywhere inside
// (none of them can outlive the environment that made it). Table keys other
// than booleans, numbers and strings fail the same way.
#pragma once

#include "host/hotfix_param.h"
#include "script/bridge/convert.h"

namespace script {

template <>
struct Convert<HotfixValue> {
    static void Push(lua_State* L, const HotfixValue& value);
    static HotfixValue Check(lua_State* L, int index);
    static std::string TypeName() { return "any"; }
};

}  // namespace script
