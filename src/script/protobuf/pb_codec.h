// Conversion between the protobuf wire format and Lua tables, straight from
// the bytes to the tables and back, walking the flat field tables of
// pb_schema.h.
//
// Both directions report failure by returning false with a message in `err`
// and never raise: the caller raises the Lua error once these frames are
// gone. Every frame in here holds only trivially destructible objects, so
// even a Lua memory error thrown from inside (table or string allocation)
// unwinds nothing that needs cleaning up.
#pragma once

#include "script/protobuf/pb_schema.h"

struct lua_State;

namespace script::pb {

// Nesting limit for messages and groups in both directions: hostile bytes
// cannot exhaust the C stack, and a table with a cycle fails cleanly.
constexpr int kMaxDepth = 100;

constexpr size_t kErrorSize = 384;

// Pushes the table decoded from `data`. `names` is the absolute index of the
// names table (slot -> interned name, slot -> defaults metatable).
bool Decode(lua_State* L, int names, const MessageInfo& message, const char* data, size_t size, char* err);

// Encodes the table at absolute index `table` into pool.out / pool.outSize.
bool Encode(lua_State* L, int names, Pool& pool, const MessageInfo& message, int table, char* err);

}  // namespace script::pb
