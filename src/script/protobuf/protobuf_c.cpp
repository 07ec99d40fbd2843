// Lua face of the protobuf module: argument checks, the per-state type pool
// and the Lua-side mirror of its names and defaults.
//
// Every function shares two upvalues: the pool's userdata (its __gc frees the
// pool with the state) and the names table. The names table holds, by
// positive slot, every field and enum value name as an interned Lua string,
// by negative slot each message's defaults metatable, and by type name a
// light userdata cache of the message lookups.
//
// Errors are raised only from these outer functions, after the C++ work has
// returned with its objects gone: a Lua error is a longjmp and must not skip
// a destructor.
#include "script/protobuf/protobuf_c.h"

#include "script/protobuf/pb_codec.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using script::pb::EnumInfo;
using script::pb::FieldInfo;
using script::pb::kErrorSize;
using script::pb::Kind;
using script::pb::MessageInfo;
using script::pb::Pool;

constexpr const char* kRegistryKey = "protobuf.c pool";
constexpr int kNames = lua_upvalueindex(2);

struct PoolBox {
    Pool* pool;
};

// Scratch output above this size is released after each encode.
constexpr size_t kKeepScratch = 1 << 20;

int CollectPool(lua_State* L) {
    auto* box = static_cast<PoolBox*>(lua_touserdata(L, 1));
    delete box->pool;
    box->pool = nullptr;
    return 0;
}

Pool* NewPool() noexcept {
    try {
        return new Pool;
    } catch (...) {
        return nullptr;
    }
}

Pool* GetPool(lua_State* L) {
    auto* box = static_cast<PoolBox*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!box->pool) luaL_error(L, "protobuf.c: the Lua state is closing");
    return box->pool;
}

void PushDefault(lua_State* L, const FieldInfo& f) {
    const google::protobuf::FieldDescriptor* fd = f.desc;
    switch (f.kind) {
        case Kind::Int32:
        case Kind::SInt32:
        case Kind::SFixed32:
            lua_pushinteger(L, fd->default_value_int32());
            break;
        case Kind::Int64:
        case Kind::SInt64:
        case Kind::SFixed64:
            lua_pushinteger(L, fd->default_value_int64());
            break;
        case Kind::UInt32:
        case Kind::Fixed32:
            lua_pushinteger(L, fd->default_value_uint32());
            break;
        case Kind::UInt64:
        case Kind::Fixed64:
            lua_pushinteger(L, static_cast<lua_Integer>(fd->default_value_uint64()));
            break;
        case Kind::Bool:
            lua_pushboolean(L, fd->default_value_bool());
            break;
        case Kind::Float:
            lua_pushnumber(L, fd->default_value_float());
            break;
        case Kind::Double:
            lua_pushnumber(L, fd->default_value_double());
            break;
        case Kind::String:
        case Kind::Bytes: {
            const std::string& s = fd->default_value_string();
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case Kind::Enum: {
            const std::string& s = fd->default_value_enum()->name();
            lua_pushlstring(L, s.data(), s.size());
            break;
        }
        case Kind::Message:
        case Kind::Group:
            lua_pushnil(L);
            break;
    }
}

// Brings the names table up to date with the pool after a registration.
// Counters move only after each step is stored, so a memory error part way
// leaves the rest for the next call.
void Sync(lua_State* L, Pool& pool) {
    const auto& names = pool.names();
    while (pool.namesInterned < names.size()) {
        std::string_view name = names[pool.namesInterned];
        lua_pushlstring(L, name.data(), name.size());
        lua_rawseti(L, kNames, static_cast<lua_Integer>(pool.namesInterned + 1));
        ++pool.namesInterned;
    }
    auto& pending = pool.pendingDefaults();
    while (!pending.empty()) {
        MessageInfo* m = pending.back();
        lua_createtable(L, 0, 1);
        lua_createtable(L, 0, static_cast<int>(m->fields.size()));
        for (const FieldInfo& f : m->fields) {
            if (f.repeated || f.oneof >= 0 || f.kind == Kind::Message || f.kind == Kind::Group) continue;
            lua_rawgeti(L, kNames, f.nameSlot);
            PushDefault(L, f);
            lua_rawset(L, -3);
        }
        lua_setfield(L, -2, "__index");
        int slot = -(pool.metatables + 1);
        lua_rawseti(L, kNames, slot);
        ++pool.metatables;
        m->metaSlot = slot;
        pending.pop_back();
    }
}

const MessageInfo* CheckMessage(lua_State* L, Pool& pool, int arg) {
    luaL_checktype(L, arg, LUA_TSTRING);
    // Only a memory error during register can leave the mirror behind.
    if (pool.namesInterned < pool.names().size() || !pool.pendingDefaults().empty()) Sync(L, pool);
    lua_pushvalue(L, arg);
    if (lua_rawget(L, kNames) == LUA_TLIGHTUSERDATA) {
        const auto* m = static_cast<const MessageInfo*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return m;
    }
    lua_pop(L, 1);
    size_t len;
    const char* name = lua_tolstring(L, arg, &len);
    const MessageInfo* m = pool.FindMessage(std::string_view(name, len));
    if (!m) luaL_error(L, "protobuf.c: unknown message type '%s'", name);
    lua_pushvalue(L, arg);
    lua_pushlightuserdata(L, const_cast<MessageInfo*>(m));
    lua_rawset(L, kNames);
    return m;
}

const EnumInfo* CheckEnum(lua_State* L, Pool& pool, int arg) {
    size_t len;
    const char* name = luaL_checklstring(L, arg, &len);
    const EnumInfo* e = pool.FindEnum(std::string_view(name, len));
    if (!e) luaL_error(L, "protobuf.c: unknown enum type '%s'", name);
    return e;
}

// The C++ half of register, so its strings are gone before any Lua error.
int RegisterSet(Pool& pool, const char* data, size_t size, char* err) noexcept {
    try {
        std::string error;
        int added = pool.Register(data, size, error);
        if (added < 0) std::snprintf(err, kErrorSize, "%s", error.c_str());
        return added;
    } catch (...) {
        std::snprintf(err, kErrorSize, "out of memory");
        return -1;
    }
}

int Register(lua_State* L) {
    Pool& pool = *GetPool(L);
    size_t size;
    const char* data = luaL_checklstring(L, 1, &size);
    char err[kErrorSize];
    int added = RegisterSet(pool, data, size, err);
    if (added < 0) return luaL_error(L, "protobuf.c: register: %s", err);
    Sync(L, pool);
    lua_pushinteger(L, added);
    return 1;
}

int Encode(lua_State* L) {
    Pool& pool = *GetPool(L);
    const MessageInfo* m = CheckMessage(L, pool, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_settop(L, 2);
    lua_pushvalue(L, kNames);
    char err[kErrorSize];
    // The encoder reads with raw accesses only and allocates no Lua object,
    // so no finalizer can run and re-enter it while the scratch is in use.
    if (!script::pb::Encode(L, 3, pool, *m, 2, err)) {
        return luaL_error(L, "protobuf.c: encode '%s': %s", lua_tostring(L, 1), err);
    }
    lua_pushlstring(L, pool.out, pool.outSize);
    if (pool.outCap > kKeepScratch) {
        std::free(pool.out);
        pool.out = nullptr;
        pool.outSize = pool.outCap = 0;
    }
    return 1;
}

int Decode(lua_State* L) {
    Pool& pool = *GetPool(L);
    const MessageInfo* m = CheckMessage(L, pool, 1);
    size_t size;
    const char* data = luaL_checklstring(L, 2, &size);
    lua_settop(L, 2);
    lua_pushvalue(L, kNames);
    char err[kErrorSize];
    if (!script::pb::Decode(L, 3, *m, data, size, err)) {
        return luaL_error(L, "protobuf.c: decode '%s': %s", lua_tostring(L, 1), err);
    }
    return 1;
}

int EnumValue(lua_State* L) {
    const EnumInfo* e = CheckEnum(L, *GetPool(L), 1);
    size_t len;
    const char* name = luaL_checklstring(L, 2, &len);
    const int32_t* number = e->FindName(std::string_view(name, len));
    if (number) lua_pushinteger(L, *number);
    else lua_pushnil(L);
    return 1;
}

int EnumName(lua_State* L) {
    const EnumInfo* e = CheckEnum(L, *GetPool(L), 1);
    lua_Integer n = luaL_checkinteger(L, 2);
    const EnumInfo::Value* v = n >= INT32_MIN && n <= INT32_MAX ? e->FindNumber(static_cast<int32_t>(n)) : nullptr;
    if (v) lua_rawgeti(L, kNames, v->nameSlot);
    else lua_pushnil(L);
    return 1;
}

int HasType(lua_State* L) {
    Pool& pool = *GetPool(L);
    size_t len;
    const char* name = luaL_checklstring(L, 1, &len);
    std::string_view view(name, len);
    lua_pushboolean(L, pool.FindMessage(view) != nullptr || pool.FindEnum(view) != nullptr);
    return 1;
}

int PushNames(lua_State* L, const std::vector<const std::string*>& names) {
    lua_createtable(L, static_cast<int>(names.size()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        lua_pushlstring(L, names[i]->data(), names[i]->size());
        lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return 1;
}

int Types(lua_State* L) { return PushNames(L, GetPool(L)->MessageNames()); }
int EnumTypes(lua_State* L) { return PushNames(L, GetPool(L)->EnumNames()); }

const char* LabelOf(const FieldInfo& f) {
    if (f.map) return "map";
    if (f.repeated) return "repeated";
    if (f.required) return "required";
    return "optional";
}

// fields(type): one table per field, in field number order.
int Fields(lua_State* L) {
    Pool& pool = *GetPool(L);
    const MessageInfo* m = CheckMessage(L, pool, 1);
    lua_createtable(L, static_cast<int>(m->fields.size()), 0);
    lua_Integer i = 0;
    for (const FieldInfo& f : m->fields) {
        lua_createtable(L, 0, 8);
        lua_rawgeti(L, kNames, f.nameSlot);
        lua_setfield(L, -2, "name");
        lua_pushinteger(L, f.number);
        lua_setfield(L, -2, "number");
        lua_pushstring(L, f.map ? "map" : script::pb::KindName(f.kind));
        lua_setfield(L, -2, "type");
        lua_pushstring(L, LabelOf(f));
        lua_setfield(L, -2, "label");
        if (f.map) {
            const MessageInfo& entry = *f.message;
            lua_pushstring(L, script::pb::KindName(entry.fields[0].kind));
            lua_setfield(L, -2, "key_type");
            const FieldInfo& value = entry.fields[1];
            lua_pushstring(L, script::pb::KindName(value.kind));
            lua_setfield(L, -2, "value_type");
            if (value.message || value.enumInfo) {
                lua_pushstring(L, value.message ? value.message->desc->full_name().c_str()
                                                : value.enumInfo->desc->full_name().c_str());
                lua_setfield(L, -2, "type_name");
            }
        } else if (f.message || f.enumInfo) {
            lua_pushstring(L, f.message ? f.message->desc->full_name().c_str() : f.enumInfo->desc->full_name().c_str());
            lua_setfield(L, -2, "type_name");
        }
        if (f.packed) {
            lua_pushboolean(L, 1);
            lua_setfield(L, -2, "packed");
        }
        if (f.oneof >= 0) {
            lua_pushstring(L, f.desc->containing_oneof()->name().c_str());
            lua_setfield(L, -2, "oneof");
        }
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int Uint64String(lua_State* L) {
    lua_Integer n = luaL_checkinteger(L, 1);
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
    lua_pushstring(L, text);
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"register", Register},  {"encode", Encode},
    {"decode", Decode},      {"enum_value", EnumValue},
    {"enum_name", EnumName}, {"has_type", HasType},
    {"types", Types},        {"enum_types", EnumTypes},
    {"fields", Fields},      {"uint64_string", Uint64String},
    {nullptr, nullptr},
};

}  // namespace

extern "C" int luaopen_protobuf_c(lua_State* L) {
    luaL_checkversion(L);
    lua_createtable(L, 0, static_cast<int>(sizeof kFunctions / sizeof kFunctions[0]));
    // One pool per state, however often the module is opened.
    if (lua_getfield(L, LUA_REGISTRYINDEX, kRegistryKey) != LUA_TUSERDATA) {
        lua_pop(L, 1);
        auto* box = static_cast<PoolBox*>(lua_newuserdatauv(L, sizeof(PoolBox), 1));
        box->pool = nullptr;
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, CollectPool);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        box->pool = NewPool();
        if (!box->pool) return luaL_error(L, "protobuf.c: out of memory");
        lua_createtable(L, 64, 16);
        lua_setiuservalue(L, -2, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, kRegistryKey);
    }
    lua_getiuservalue(L, -1, 1);
    luaL_setfuncs(L, kFunctions, 2);
    return 1;
}
