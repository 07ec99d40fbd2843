// The builtin Lua module "protobuf.c": protobuf messages encoded from and
// decoded to plain Lua tables, driven by descriptor sets registered at run
// time. Pure Lua C API; docs/protobuf.md is the script author's reference.
#pragma once

struct lua_State;

// Opens the module and leaves its table on the stack (returns 1). Each Lua
// state that opens it gets its own type pool, freed with the state.
extern "C" int luaopen_protobuf_c(lua_State* L);
