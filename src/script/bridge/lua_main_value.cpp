// The bridges of the script-implemented interfaces. The per-frame path
// (Update) does no allocation in steady state: the operation names and their
// dispatchers are made once, the function is found by one raw get on the
// table (or, for class-style objects, by the dispatcher inside the call), and
// the call is one lua_pcall with the message handler below it.
#include "script/bridge/lua_main_value.h"

#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"
#include "script/bridge/stack_guard.h"

namespace script::detail {

namespace {

// An operation on a table that does not hold the function itself (class-style
// objects keep theirs in a metatable's __index, maybe a chain of them, or in an
// __index function). Run inside the protected call, it looks the function up
// as a script would, metamethods and all, and calls it; the VM walks the chain
// faster than raw gets from outside could. Upvalue 1: the operation's name.
// Stack on entry: table, args...
int DispatchThroughIndex(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    if (lua_gettable(L, 1) != LUA_TFUNCTION) {  // table, args..., value
        // A C function has no line to prefix: the message stays as written.
        if (luaL_getmetafield(L, -1, "__call") == LUA_TNIL)
            return luaL_error(L, "no such function %s", lua_tostring(L, lua_upvalueindex(1)));
        lua_pop(L, 1);
    }
    lua_rotate(L, 1, 1);  // fn, table, args...
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

}  // namespace

InterfaceCaller::InterfaceCaller(const LuaTable& table, const char* const* names, int count)
    : table_(table), names_(names), count_(count < kMaxOps ? count : kMaxOps) {
    for (int& slot : nameSlots_) slot = LUA_NOREF;
    for (int& slot : dispatchSlots_) slot = LUA_NOREF;
    for (bool& hint : viaDispatch_) hint = false;
    lua_State* L = table_.state();
    if (!L) return;
    EnsureStack(L, 2);
    for (int i = 0; i < count_; ++i) {
        lua_pushstring(L, names[i]);
        lua_pushvalue(L, -1);
        lua_pushcclosure(L, DispatchThroughIndex, 1);
        dispatchSlots_[i] = luaL_ref(L, LUA_REGISTRYINDEX);
        nameSlots_[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

InterfaceCaller::~InterfaceCaller() {
    const auto& cell = RefAccess::Cell(table_);
    if (!cell || !cell->core) return;
    for (int i = 0; i < count_; ++i) {
        cell->core->ReleaseRef(nameSlots_[i]);
        cell->core->ReleaseRef(dispatchSlots_[i]);
    }
}

int InterfaceCaller::Begin(int op, int nargs, lua_State*& L) {
    const auto& cell = RefAccess::Cell(table_);
    if (!cell) return 0;
    EnvCore* core = Enter(*cell, "script object");
    if (!core) return 0;
    L = core->L;
    EnsureStack(L, 4 + nargs);
#ifndef NDEBUG
    // Checked in debug builds only: this is the per-frame path.
    StackGuard guard(L, 3, "InterfaceCaller::Begin");  // handler, fn, table
#endif
    int handler = PushMessageHandler(L);
    if (viaDispatch_[op]) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, dispatchSlots_[op]);
        lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);  // handler, dispatch, table
        return handler;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);  // handler, table
    lua_rawgeti(L, LUA_REGISTRYINDEX, nameSlots_[op]);
    if (lua_rawget(L, -2) == LUA_TFUNCTION) [[likely]] {  // handler, table, value
        lua_insert(L, handler + 1);                       // handler, fn, table
        return handler;
    }
    viaDispatch_[op] = true;
    lua_settop(L, handler + 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, dispatchSlots_[op]);
    lua_insert(L, handler + 1);  // handler, dispatch, table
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

enum MainOp {
    kReset,
    kUpdate,
    kLateUpdate,
    kOnDisable,
    kOnKeyBack,
    kOnApplicationPause,
    kOnApplicationQuit,
    kUnInit,
    kKeyDown,
    kMainOpCount
};
const char* const kMainNames[] = {
    "Reset",  "Update", "LateUpdate", "OnDisable", "OnKeyBack", "OnApplicationPause", "OnApplicationQuit",
    "UnInit", "KeyDown"};
static_assert(sizeof(kMainNames) / sizeof(kMainNames[0]) == kMainOpCount);

const char* const kHotfixNames[] = {"Update"};

template <typename PushArgs>
void Invoke(script::detail::InterfaceCaller& caller, int op, int nargs, PushArgs push) {
    lua_State* L = nullptr;
    int handler = caller.Begin(op, nargs, L);
    if (!handler) return;
    try {
        push(L);
    } catch (...) {
        lua_settop(L, handler - 1);
        throw;
    }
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
    // A text is the one argument whose making can run out of memory: made
    // in a protected call, as no call protects this one yet.
    Invoke(caller_, kKeyDown, 1, [&v](lua_State* L) {
        script::detail::PushProtected(L, 1, [&] { lua_pushlstring(L, v.data(), v.size()); });
    });
}

ILuaHotfixManagerBridge::ILuaHotfixManagerBridge(const script::LuaTable& table) : caller_(table, kHotfixNames, 1) {}

void ILuaHotfixManagerBridge::Update() { Invoke(caller_, 0); }
