// The bridges of the script-implemented interfaces. The per-frame path
// (Update) does no allocation in steady state: the operation names live as
// Lua strings in a table made once, the function is found by raw lookups
// (following __index tables, as class-style script objects use them), and
// the call is one lua_pcall with the message handler below it.
#include "script/bridge/lua_main_value.h"

#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"
#include "script/bridge/stack_guard.h"

namespace script::detail {

namespace {

// Class-style objects keep their functions in a metatable's __index table
// (maybe through a chain of them, for inheritance). Following such a chain
// with raw gets runs no script code, so it needs no protection. `table` is
// the object's index; on success the function is left on top of the stack
// (with the chain's tables below it, for the caller to drop); false, with
// the stack as on entry, when the chain has an __index that is not a table
// or ends without a function.
bool FindInIndexTables(lua_State* L, int table, int nameSlot, int indexSlot) {
    const int base = lua_gettop(L);
    int current = table;
    for (int depth = 0; depth < 16; ++depth) {
        if ((depth > 0 && !lua_checkstack(L, 4)) || !lua_getmetatable(L, current)) break;  // ..., mt
        lua_rawgeti(L, LUA_REGISTRYINDEX, indexSlot);
        if (lua_rawget(L, -2) != LUA_TTABLE) break;      // ..., mt, index
        lua_rawgeti(L, LUA_REGISTRYINDEX, nameSlot);
        int t = lua_rawget(L, -2);                       // ..., mt, index, value
        if (t == LUA_TFUNCTION) return true;
        if (t != LUA_TNIL) break;
        lua_pop(L, 1);
        current = base + 2 * (depth + 1);                // the index table is next
    }
    lua_settop(L, base);
    return false;
}

// The slowest path (an __index function, a callable value): a C function
// run inside the protected call looks the function up the way a script
// would and calls it. Stack on entry: name, table, args...
int DispatchThroughIndex(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_gettable(L, 2);  // name, table, args..., value
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        // A C function has no line to prefix: the message stays as written.
        if (luaL_getmetafield(L, -1, "__call") == LUA_TNIL)
            return luaL_error(L, "no such function %s", lua_tostring(L, 1));
        lua_pop(L, 1);
    }
    lua_replace(L, 1);   // fn, table, args...
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

}  // namespace

InterfaceCaller::InterfaceCaller(const LuaTable& table, const char* const* names, int count)
    : table_(table), names_(names), count_(count < kMaxOps ? count : kMaxOps) {
    for (int& slot : nameSlots_) slot = LUA_NOREF;
    indexSlot_ = LUA_NOREF;
    lua_State* L = table_.state();
    if (!L) return;
    EnsureStack(L, 1);
    lua_pushliteral(L, "__index");
    indexSlot_ = luaL_ref(L, LUA_REGISTRYINDEX);
    for (int i = 0; i < count_; ++i) {
        lua_pushstring(L, names[i]);
        nameSlots_[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

InterfaceCaller::~InterfaceCaller() {
    const auto& cell = RefAccess::Cell(table_);
    if (!cell || !cell->core) return;
    for (int i = 0; i < count_; ++i) cell->core->ReleaseRef(nameSlots_[i]);
    cell->core->ReleaseRef(indexSlot_);
}

int InterfaceCaller::Begin(int op, int nargs, lua_State*& L, int& extra) {
    const auto& cell = RefAccess::Cell(table_);
    if (!cell) return 0;
    EnvCore* core = Enter(*cell, "script object");
    if (!core) return 0;
    L = core->L;
    EnsureStack(L, 8);
#ifndef NDEBUG
    // Checked in debug builds only: this is the per-frame path.
    StackGuard guard(L, 3, "InterfaceCaller::Begin");  // handler, fn, table
#endif
    int handler = PushMessageHandler(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);         // handler, table
    lua_rawgeti(L, LUA_REGISTRYINDEX, nameSlots_[op]);
    int found = lua_rawget(L, -2);                         // handler, table, value
    if (found == LUA_TFUNCTION) [[likely]] {
        lua_insert(L, handler + 1);                        // handler, fn, table
        extra = 0;
        return handler;
    }
    if (found == LUA_TNIL && FindInIndexTables(L, handler + 1, nameSlots_[op], indexSlot_)) {
        // handler, table, nil, (mt, index)..., fn
        lua_copy(L, handler + 1, handler + 2);
        lua_copy(L, -1, handler + 1);
        lua_settop(L, handler + 2);                        // handler, fn, table
        extra = 0;
        return handler;
    }
    // Anything else: look it up and call it as a script would, protected.
    lua_settop(L, handler);
    lua_pushcfunction(L, DispatchThroughIndex);
    lua_rawgeti(L, LUA_REGISTRYINDEX, nameSlots_[op]);
    lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);         // handler, dispatch, name, table
#ifndef NDEBUG
    guard.Expect(4);
#endif
    extra = 1;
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
    int extra = 0;
    int handler = caller.Begin(op, nargs, L, extra);
    if (!handler) return;
    push(L);
    caller.Finish(L, handler, nargs + extra);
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
