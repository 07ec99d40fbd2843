// The bridges of the script-implemented interfaces. The per-frame path
// (Update) does no allocation in steady state: the operation names live as
// Lua strings in a table made once, the function is found by raw lookups
// (following __index tables, as class-style script objects use them), and
// the call is one lua_pcall with the message handler below it.
#include "script/bridge/lua_main_value.h"

#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"

namespace script::detail {

namespace {

// t[name] for a function, without running script code where it can be
// avoided: raw gets along a chain of __index tables. Only an __index
// function is called, and then in protected mode. Leaves the value on top.
int LookupBody(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

void Lookup(lua_State* L, int table, int name) {
    lua_pushvalue(L, table);
    for (int depth = 0; depth < 64; ++depth) {  // the chain is on top
        lua_pushvalue(L, name);
        if (lua_rawget(L, -2) != LUA_TNIL) {
            lua_remove(L, -2);
            return;
        }
        lua_pop(L, 1);
        if (!lua_getmetatable(L, -1)) break;
        lua_pushliteral(L, "__index");
        int t = lua_rawget(L, -2);
        lua_remove(L, -2);  // the metatable
        if (t == LUA_TTABLE) {
            lua_remove(L, -2);
            continue;
        }
        if (t == LUA_TNIL) {
            lua_pop(L, 1);
            break;
        }
        // An __index function (or callable): let Lua run it, protected.
        lua_pop(L, 1);
        lua_pushcfunction(L, LookupBody);
        lua_insert(L, -2);
        lua_pushvalue(L, name);
        if (lua_pcall(L, 2, 1, 0) != LUA_OK) lua_pop(L, 1), lua_pushnil(L);
        return;
    }
    lua_pop(L, 1);
    lua_pushnil(L);
}

}  // namespace

InterfaceCaller::InterfaceCaller(const LuaTable& table, const char* const* names, int count)
    : table_(table), names_(names), count_(count) {
    lua_State* L = table_.state();
    if (!L) return;
    EnsureStack(L, 2);
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; ++i) {
        lua_pushstring(L, names[i]);
        lua_rawseti(L, -2, i + 1);
    }
    nameRefs_ = LuaRef(L, -1);
    lua_pop(L, 1);
}

InterfaceCaller::~InterfaceCaller() = default;

int InterfaceCaller::Begin(int op, lua_State*& L) {
    const auto& cell = RefAccess::Cell(table_);
    const auto& names = RefAccess::Cell(nameRefs_);
    if (!cell || !names) return 0;
    std::shared_ptr<EnvCore> core = Enter(*cell, "script object");
    if (!core) return 0;
    L = core->L;
    EnsureStack(L, 8);
    int handler = PushMessageHandler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);  // handler, table
    lua_rawgeti(L, LUA_REGISTRYINDEX, names->ref);
    lua_rawgeti(L, -1, op + 1);
    lua_remove(L, -2);                               // handler, table, name
    Lookup(L, handler + 1, handler + 2);             // handler, table, name, fn
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        bool callable = false;
        if (lua_type(L, -1) != LUA_TNIL && luaL_getmetafield(L, -1, "__call") != LUA_TNIL) {
            lua_pop(L, 1);
            callable = true;
        }
        if (!callable) {
            lua_settop(L, handler - 1);
            throw LuaError(std::string("no such function ") + names_[op]);
        }
    }
    lua_replace(L, handler + 2);                     // handler, table, fn
    lua_insert(L, handler + 1);                      // handler, fn, table
    return handler;
}

void InterfaceCaller::Finish(lua_State* L, int handler, int nargs) {
    CallScope scope(*CoreOf(L));
    int status = lua_pcall(L, nargs + 1, 0, handler);
    if (status != LUA_OK) ThrowCallError(L, handler, status);
    lua_settop(L, handler - 1);
}

}  // namespace script::detail

namespace {

enum MainOp { kReset, kUpdate, kLateUpdate, kOnDisable, kOnKeyBack, kOnApplicationPause, kOnApplicationQuit, kUnInit,
              kKeyDown, kMainOpCount };
const char* const kMainNames[] = {"Reset",      "Update",           "LateUpdate",        "OnDisable", "OnKeyBack",
                                  "OnApplicationPause", "OnApplicationQuit", "UnInit", "KeyDown"};
static_assert(sizeof(kMainNames) / sizeof(kMainNames[0]) == kMainOpCount);

const char* const kHotfixNames[] = {"Update"};

template <typename PushArgs>
void Invoke(script::detail::InterfaceCaller& caller, int op, int nargs, PushArgs push) {
    lua_State* L = nullptr;
    int handler = caller.Begin(op, L);
    if (!handler) return;
    push(L);
    caller.Finish(L, handler, nargs);
}

void Invoke(script::detail::InterfaceCaller& caller, int op) {
    Invoke(caller, op, 0, [](lua_State*) {});
}

}  // namespace

LuaMainValueBridge::LuaMainValueBridge(const script::LuaTable& table) : caller_(table, kMainNames, kMainOpCount) {}

void LuaMainValueBridge::Reset() { Invoke(caller_, kReset); }
void LuaMainValueBridge::Update(float deltaTime) {
    Invoke(caller_, kUpdate, 1, [deltaTime](lua_State* L) { lua_pushnumber(L, deltaTime); });
}
void LuaMainValueBridge::LateUpdate() { Invoke(caller_, kLateUpdate); }
void LuaMainValueBridge::OnDisable() { Invoke(caller_, kOnDisable); }
void LuaMainValueBridge::OnKeyBack() { Invoke(caller_, kOnKeyBack); }
void LuaMainValueBridge::OnApplicationPause(bool hasFocus) {
    Invoke(caller_, kOnApplicationPause, 1, [hasFocus](lua_State* L) { lua_pushboolean(L, hasFocus); });
}
void LuaMainValueBridge::OnApplicationQuit() { Invoke(caller_, kOnApplicationQuit); }
void LuaMainValueBridge::UnInit() { Invoke(caller_, kUnInit); }
void LuaMainValueBridge::KeyDown(const std::string& v) {
    Invoke(caller_, kKeyDown, 1, [&v](lua_State* L) { lua_pushlstring(L, v.data(), v.size()); });
}

ILuaHotfixManagerBridge::ILuaHotfixManagerBridge(const script::LuaTable& table) : caller_(table, kHotfixNames, 1) {}

void ILuaHotfixManagerBridge::Update() { Invoke(caller_, 0); }
