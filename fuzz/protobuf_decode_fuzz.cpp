// Fuzz target: "protobuf.c" decoding hostile bytes as messages that use every
// kind of field (scalars, packed and unpacked lists, maps, a oneof, a group,
// recursion, a required field). A decode must either give a table or raise the
// module's own Lua error; whatever decodes must encode again and decode back
// to an equal table. Anything else aborts.
#include "script/protobuf/protobuf_c.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Text form of one FileDescriptorProto. The map fields by_name, by_id and flags are written as
// repeated messages whose nested entry types set map_entry, which is how descriptors represent
// maps. All can nest through child, kids, by_name values and o_child, Strict through next, and G
// through inner, so input can drive recursion by several routes. E leaves gaps between 1 and 9, so
// a value such as 5 has no name. Fields up to 15 have one-byte tags and later ones two: 16 << 3 is
// 128, past the 127 one varint byte holds.
const char* kSchema = R"pb(
    name: "fuzz.proto"
    package: "fuzz"
    syntax: "proto2"
    enum_type {
      name: "E"
      value { name: "E0" number: 0 }
      value { name: "E1" number: 1 }
      value { name: "E9" number: 9 }
    }
    message_type {
      name: "All"
      field { name: "i32" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "i64" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "u32" number: 3 label: LABEL_OPTIONAL type: TYPE_UINT32 }
      field { name: "u64" number: 4 label: LABEL_OPTIONAL type: TYPE_UINT64 }
      field { name: "s32" number: 5 label: LABEL_OPTIONAL type: TYPE_SINT32 }
      field { name: "s64" number: 6 label: LABEL_OPTIONAL type: TYPE_SINT64 }
      field { name: "f32" number: 7 label: LABEL_OPTIONAL type: TYPE_FIXED32 }
      field { name: "f64" number: 8 label: LABEL_OPTIONAL type: TYPE_FIXED64 }
      field { name: "sf32" number: 9 label: LABEL_OPTIONAL type: TYPE_SFIXED32 }
      field { name: "sf64" number: 10 label: LABEL_OPTIONAL type: TYPE_SFIXED64 }
      field { name: "b" number: 11 label: LABEL_OPTIONAL type: TYPE_BOOL }
      field { name: "fl" number: 12 label: LABEL_OPTIONAL type: TYPE_FLOAT }
      field { name: "d" number: 13 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
      field { name: "str" number: 14 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "raw" number: 15 label: LABEL_OPTIONAL type: TYPE_BYTES }
      field { name: "e" number: 16 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".fuzz.E" }
      field { name: "child" number: 17 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".fuzz.All" }
      field { name: "kids" number: 18 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".fuzz.All" }
      field {
        name: "tight"
        number: 19
        label: LABEL_REPEATED
        type: TYPE_SINT64
        options { packed: true }
      }
      field { name: "loose" number: 20 label: LABEL_REPEATED type: TYPE_FIXED32 }
      field {
        name: "floats"
        number: 21
        label: LABEL_REPEATED
        type: TYPE_FLOAT
        options { packed: true }
      }
      field { name: "enums" number: 22 label: LABEL_REPEATED type: TYPE_ENUM type_name: ".fuzz.E" }
      field { name: "names" number: 23 label: LABEL_REPEATED type: TYPE_STRING }
      field { name: "by_name" number: 24 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".fuzz.All.ByNameEntry" }
      field { name: "by_id" number: 25 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".fuzz.All.ByIdEntry" }
      field { name: "g" number: 26 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".fuzz.All.G" }
      field { name: "o_text" number: 27 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
      field {
        name: "o_child"
        number: 28
        label: LABEL_OPTIONAL
        type: TYPE_MESSAGE
        type_name: ".fuzz.All"
        oneof_index: 0
      }
      field { name: "strict" number: 29 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".fuzz.Strict" }
      field { name: "flags" number: 30 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".fuzz.All.FlagsEntry" }
      oneof_decl { name: "choice" }
      nested_type {
        name: "ByNameEntry"
        field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
        field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".fuzz.All" }
        options { map_entry: true }
      }
      nested_type {
        name: "ByIdEntry"
        field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_UINT64 }
        field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".fuzz.E" }
        options { map_entry: true }
      }
      nested_type {
        name: "FlagsEntry"
        field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_BOOL }
        field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
        options { map_entry: true }
      }
      nested_type {
        name: "G"
        field { name: "a" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
        field { name: "inner" number: 2 label: LABEL_OPTIONAL type: TYPE_GROUP type_name: ".fuzz.All.G" }
      }
    }
    message_type {
      name: "Strict"
      field { name: "id" number: 1 label: LABEL_REQUIRED type: TYPE_INT64 }
      field { name: "next" number: 2 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".fuzz.Strict" }
    }
)pb";

// The chunk receives the serialized descriptors as its argument, registers them once and returns
// the closure that tests each input. The comparison treats nil and an empty table as equal, so
// {kids = {}} matches {}, and lets NaN match NaN, which == would refuse. It also compares
// math.type, because 1 == 1.0 holds in Lua although one is an integer and the other a float. The
// second loop finds keys that only b has. Only the first decode runs under pcall: an error from
// encoding or decoding again escapes to the C++ caller and counts as a failure.
const char* kCheck = R"lua(
local pb = require "protobuf.c"
assert(pb.register(...) == 1)
local function empty(v) return v == nil or (type(v) == "table" and next(v) == nil) end
local function same(a, b)
  if empty(a) and empty(b) then return true end
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then
    if a ~= a then return b ~= b end
    return a == b and math.type(a) == math.type(b)
  end
  if type(a) ~= "table" then return a == b end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k, v in pairs(b) do if a[k] == nil and not empty(v) then return false end end
  return true
end
return function(bytes)
  for _, name in ipairs({"fuzz.All", "fuzz.Strict", "fuzz.All.G"}) do
    local ok, t = pcall(pb.decode, name, bytes)
    if ok then
      local again = pb.encode(name, t)
      assert(same(pb.decode(name, again), t), "round trip of " .. name .. " changed the table")
    else
      assert(type(t) == "string" and t:find("protobuf.c: decode '" .. name .. "': at byte ", 1, true), t)
    end
  end
end
)lua";

// Builds the interpreter and leaves the checking closure in its registry. Any failure here aborts,
// since it means a broken harness and not a finding about an input.
lua_State* Setup() {
    google::protobuf::FileDescriptorSet set;
    // add_file returns a message owned by the set, so parsing fills the set in place. A misspelt
    // field in the schema text stops the program here.
    if (!google::protobuf::TextFormat::ParseFromString(kSchema, set.add_file())) std::abort();
    std::string bytes = set.SerializeAsString();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Registers the module as already loaded, so the script's require finds it without searching
    // any path. The final 0 keeps it from becoming a global as well.
    luaL_requiref(L, "protobuf.c", luaopen_protobuf_c, 0);
    // luaL_requiref leaves a copy of the module on the stack, which is not needed.
    lua_pop(L, 1);
    if (luaL_loadstring(L, kCheck) != LUA_OK) std::abort();
    // The length is passed explicitly because serialized descriptors may contain zero bytes.
    lua_pushlstring(L, bytes.data(), bytes.size());
    // One argument and one result: the closure the chunk returns stays on top of the stack.
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
        std::abort();
    }
    // Pops the closure into the registry, which keeps it from being collected and leaves the stack
    // empty.
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzz check");
    return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Initialised on the first input and kept for the whole process, so the schema is registered
    // once and all inputs share one Lua state.
    static lua_State* L = Setup();
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz check");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    // Refused input is not an error at this level, because the script's own pcall has already
    // caught it and checked its message. What arrives here is a failed assertion or an error
    // raised during the round trip, and the abort makes the fuzzer record the input.
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        std::fprintf(stderr, "protobuf.c fuzz check failed: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    // The next input must find the shared stack empty, or leftovers would pile up over a long run.
    lua_settop(L, 0);
    return 0;
}
