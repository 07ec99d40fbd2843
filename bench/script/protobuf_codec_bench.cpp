// "protobuf.c" decode and encode of a typical game message (a player with
// heroes, equipment, a bag, friends: nested messages, repeated fields,
// strings, 64-bit ids; about 1 KiB on the wire) against lua-cjson doing the
// same with the equivalent JSON, in the same Lua state and the same run.
//
// Each iteration is one call from C into a Lua function that makes one
// decode or encode call, so both sides pay the same call overhead. The ids
// stay below 10^14 because lua-cjson prints numbers with 14 significant
// digits; larger ids would not survive its round trip.
#include "script/protobuf/protobuf_c.h"

#include <benchmark/benchmark.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/text_format.h>
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Times protobuf and JSON coding of one player message inside a single Lua state. The schema below
// is text-format descriptor data; Fixture parses it, serialises it and passes the bytes to the
// kSetup script, which registers them, builds the message and returns a table of sizes and
// ready-made functions. Run fetches one of those functions by name and calls it in the timed loop.
// The fixture is built on the first Run and shared by the later ones, so each Run has to leave the
// Lua stack empty.
const char* kSchema = R"pb(
    name: "game.proto"
    package: "game"
    syntax: "proto3"
    message_type {
      name: "Vec3"
      field { name: "x" number: 1 label: LABEL_OPTIONAL type: TYPE_FLOAT }
      field { name: "y" number: 2 label: LABEL_OPTIONAL type: TYPE_FLOAT }
      field { name: "z" number: 3 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    }
    message_type {
      name: "Item"
      field { name: "uid" number: 1 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "item_id" number: 2 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "count" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "name" number: 4 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "attrs" number: 5 label: LABEL_REPEATED type: TYPE_INT32 }
    }
    message_type {
      name: "Hero"
      field { name: "hero_id" number: 1 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "name" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "level" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "exp" number: 4 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "pos" number: 5 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".game.Vec3" }
      field { name: "equips" number: 6 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".game.Item" }
      field { name: "skills" number: 7 label: LABEL_REPEATED type: TYPE_INT32 }
    }
    message_type {
      name: "PlayerInfo"
      field { name: "player_id" number: 1 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "nickname" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "level" number: 3 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "gold" number: 4 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "diamond" number: 5 label: LABEL_OPTIONAL type: TYPE_INT64 }
      field { name: "heroes" number: 6 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".game.Hero" }
      field { name: "bag" number: 7 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".game.Item" }
      field { name: "guild_name" number: 8 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "friend_ids" number: 9 label: LABEL_REPEATED type: TYPE_INT64 }
      field { name: "online" number: 10 label: LABEL_OPTIONAL type: TYPE_BOOL }
    }
)pb";

// The chunk's "..." is the serialised descriptor set, and it must be registered before the first
// pb.encode names a type. Both inputs, wire and json, are encoded here once, so the decode
// functions time decoding alone. The message holds 15 items: 3 heroes with 3 equips each, plus 6
// in the bag. Each result goes into the upvalue sink, so it stays reachable until the next call
// replaces it. Without cjson, json is nil and the two json_ fields are absent from the returned
// table.
const char* kSetup = R"lua(
local pb = require "protobuf.c"
pb.register(...)
local has_cjson, cjson = pcall(require, "cjson")

local function item(i)
  return {uid = 72000000000000 + i * 7919, item_id = 10000 + i, count = i % 5 + 1,
          name = "Item of the Silver Moon #" .. i, attrs = {i, i * 3, 100 + i}}
end
local player = {
  player_id = 81234567890123, nickname = "MoonlitWanderer", level = 57,
  gold = 12345678901, diamond = 4321, guild_name = "Knights of the Quiet Lake",
  heroes = {}, bag = {}, friend_ids = {}, online = true,
}
for h = 1, 3 do
  local hero = {hero_id = 90000000000000 + h, name = "Hero " .. h, level = 40 + h, exp = 9876543210 + h,
                pos = {x = 10.5 * h, y = 0.25, z = -3.75 * h}, equips = {}, skills = {}}
  for e = 1, 3 do hero.equips[e] = item(h * 10 + e) end
  for s = 1, 4 do hero.skills[s] = 2000 + h * 10 + s end
  player.heroes[h] = hero
end
for i = 1, 6 do player.bag[i] = item(i) end
for i = 1, 12 do player.friend_ids[i] = 70000000000000 + i * 104729 end

local wire = pb.encode("game.PlayerInfo", player)
local json = has_cjson and cjson.encode(player) or nil
local sink
return {
  wire_size = #wire,
  json_size = json and #json or 0,
  has_cjson = has_cjson,
  pb_decode = function() sink = pb.decode("game.PlayerInfo", wire) end,
  pb_encode = function() sink = pb.encode("game.PlayerInfo", player) end,
  json_decode = json and function() sink = cjson.decode(json) end,
  json_encode = json and function() sink = cjson.encode(player) end,
}
)lua";

struct Fixture {
    lua_State* L = nullptr;
    int functions = 0;  // registry reference to the table kSetup returns
    size_t wireSize = 0, jsonSize = 0;
    bool hasCjson = false;

    Fixture() {
        google::protobuf::FileDescriptorSet set;
        // The text describes one file, so it is parsed into an entry of a FileDescriptorSet and
        // the whole set is serialised. A typing mistake in kSchema ends the process here.
        if (!google::protobuf::TextFormat::ParseFromString(kSchema, set.add_file())) std::abort();
        std::string bytes = set.SerializeAsString();
        L = luaL_newstate();
        luaL_openlibs(L);
        // Puts the module into package.loaded, so the script's require finds it without searching
        // any path. The 0 means no global is made; the copy left on the stack is popped next.
        luaL_requiref(L, "protobuf.c", luaopen_protobuf_c, 0);
        lua_pop(L, 1);
        if (luaL_loadstring(L, kSetup) != LUA_OK) std::abort();
        // The length is passed explicitly because serialised descriptors may contain zero bytes.
        lua_pushlstring(L, bytes.data(), bytes.size());
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::abort();
        }
        // Every lua_getfield pushes a value, so the table moves from -1 to -2 to -3 over the three
        // reads; the pop then brings it back to the top.
        lua_getfield(L, -1, "wire_size");
        wireSize = static_cast<size_t>(lua_tointeger(L, -1));
        lua_getfield(L, -2, "json_size");
        jsonSize = static_cast<size_t>(lua_tointeger(L, -1));
        lua_getfield(L, -3, "has_cjson");
        hasCjson = lua_toboolean(L, -1);
        lua_pop(L, 3);
        // luaL_ref pops the table, which leaves the stack empty for the first Run.
        functions = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    static Fixture& Get() {
        static Fixture fixture;
        return fixture;
    }
};

// function is a key of the table kSetup returns; json selects the cjson check and which message
// size is reported.
void Run(benchmark::State& state, const char* function, bool json) {
    Fixture& f = Fixture::Get();
    lua_State* L = f.L;
    // This check has to come before the lookup: without cjson the json_ fields are nil and calling
    // one would fail.
    if (json && !f.hasCjson) {
        state.SkipWithError("lua-cjson is not installed (Debian package lua-cjson)");
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, f.functions);
    lua_getfield(L, -1, function);
    int fn = lua_gettop(L);
    for (auto _ : state) {
        // lua_pcall consumes the function it calls, so a copy is pushed each time and the original
        // stays at index fn. With no arguments and no results, the stack is back at the same
        // height after every good call.
        lua_pushvalue(L, fn);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    // Drops the table, the function and, after a failed call, the error message.
    lua_settop(L, 0);
    // Bytes per second count each format's own encoded size, so compare protobuf with JSON by time
    // per iteration, not by throughput.
    size_t size = json ? f.jsonSize : f.wireSize;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["message_bytes"] = static_cast<double>(size);
}

// The names in these four wrappers must match the keys in kSetup's returned table; a wrong one
// yields nil and the benchmark is skipped with an error.
void BM_ProtobufDecode(benchmark::State& state) { Run(state, "pb_decode", false); }
void BM_CjsonDecode(benchmark::State& state) { Run(state, "json_decode", true); }
void BM_ProtobufEncode(benchmark::State& state) { Run(state, "pb_encode", false); }
void BM_CjsonEncode(benchmark::State& state) { Run(state, "json_encode", true); }

BENCHMARK(BM_ProtobufDecode);
BENCHMARK(BM_CjsonDecode);
BENCHMARK(BM_ProtobufEncode);
BENCHMARK(BM_CjsonEncode);

}  // namespace

BENCHMARK_MAIN();
