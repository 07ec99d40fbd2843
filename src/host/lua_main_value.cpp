// The bridges of the script-implemented interfaces. Each operation has a
// small Lua function of its own, its dispatcher, compiled once per bridge
// with the table as an upvalue: it looks the operation's function up as a
// script would (metamethods and all, so class-style tables work) and enters
// it by a tail call, so the lookup runs in the VM and no C frame stands
// between the host's lua_pcall and the script. The per-frame path (Update)
// is one registry read, a message handler and that call; it allocates
// nothing in steady state.
//
// The dispatcher does not test the field: calling a value that is not
// callable fails inside the dispatcher itself, and the message handler
// recognises that failure (the failing frame is a dispatcher whose `fn` is
// set and not callable) and reports "no such function <Name>".
#include "host/lua_main_value.h"

#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"
#include "script/bridge/stack_guard.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace script::detail {

namespace {

// A plain table holding its functions itself is served without the
// dispatcher, by one raw get from the host; the bridge remembers per
// operation which way found the function last time.
//
// registry[&kDispatchersKey]: dispatcher -> operation name, weak keys, for
// the message handler.
const char kDispatchersKey = 0;

constexpr char kDispatchChunk[] = "=(interface call)";

// The chunk that makes operation `name`'s dispatcher from the table. The
// names are the bridges' own identifiers, never script text.
std::string DispatcherSource(const InterfaceOp& op) {
    const char* arg = op.nargs ? "arg" : "";
    return std::string("local T = ... return function(") + arg + ") local fn = T." + op.name + " return fn(T" +
           (op.nargs ? ", arg" : "") + ") end";
}

bool Callable(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TFUNCTION) return true;
    if (luaL_getmetafield(L, index, "__call") == LUA_TNIL) return false;
    lua_pop(L, 1);
    return true;
}

// The message handler of interface calls (error value at 1). Level 1 is the
// function that raised. When it is a dispatcher whose `fn` is set and not
// callable, the error is the dispatcher's own call and the message says
// what the table lacks; anything else (a script error, a failing __index)
// keeps its message. The usual handler then adds the traceback.
int InterfaceMessageHandler(lua_State* L) {
    lua_Debug ar;
    if (lua_checkstack(L, 4) && lua_getstack(L, 1, &ar) && lua_getinfo(L, "f", &ar)) {
        if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kDispatchersKey) == LUA_TTABLE) {
            lua_pushvalue(L, -2);
            if (lua_rawget(L, -2) == LUA_TSTRING) {
                int name = lua_gettop(L);
                for (int n = 1;; ++n) {
                    const char* local = lua_getlocal(L, &ar, n);
                    if (!local) break;
                    bool isFn = std::strcmp(local, "fn") == 0;
                    if (isFn && !Callable(L, -1)) {
                        lua_pushfstring(L, "no such function %s", lua_tostring(L, name));
                        lua_replace(L, 1);
                    }
                    lua_pop(L, 1);
                    if (isFn) break;
                }
            }
        }
        lua_settop(L, 1);
    }
    return MessageHandler(L);
}

struct DispatcherBuild {
    int table;  // registry slot of the table
    const InterfaceOp* ops;
    const std::vector<std::string>* sources;
    int* slots;
    int* names;
};

// Makes the dispatchers into `slots`, inside a protected call: compiling and
// storing them allocates. No C++ object lives here across a Lua call.
void BuildDispatchers(lua_State* L, void* context) {
    auto* b = static_cast<DispatcherBuild*>(context);
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kDispatchersKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kDispatchersKey);
    }
    int map = lua_gettop(L);
    for (std::size_t i = 0; i < b->sources->size(); ++i) {
        const std::string& source = (*b->sources)[i];
        if (luaL_loadbufferx(L, source.data(), source.size(), kDispatchChunk, "t") != LUA_OK) lua_error(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, b->table);
        lua_call(L, 1, 1);
        lua_pushvalue(L, -1);
        lua_pushstring(L, b->ops[i].name);
        lua_rawset(L, map);
        b->slots[i] = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pushstring(L, b->ops[i].name);
        b->names[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_settop(L, map - 1);
}

}  // namespace

InterfaceCaller::InterfaceCaller(const LuaTable& table, const InterfaceOp* ops, int count)
    : table_(table), ops_(ops), count_(count < kMaxOps ? count : kMaxOps) {
    for (int& slot : nameSlots_) slot = LUA_NOREF;
    for (int& slot : dispatchSlots_) slot = LUA_NOREF;
    for (bool& hint : viaDispatch_) hint = false;
    lua_State* L = table_.state();
    if (!L) return;
    std::vector<std::string> sources;
    for (int i = 0; i < count_; ++i) sources.push_back(DispatcherSource(ops[i]));
    DispatcherBuild build{RefAccess::Cell(table_)->ref, ops, &sources, dispatchSlots_, nameSlots_};
    if (!RunProtected(L, BuildDispatchers, &build, 0)) {
        for (int& slot : dispatchSlots_) luaL_unref(L, LUA_REGISTRYINDEX, std::exchange(slot, LUA_NOREF));
        for (int& slot : nameSlots_) luaL_unref(L, LUA_REGISTRYINDEX, std::exchange(slot, LUA_NOREF));
        ThrowOutOfMemory();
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

// Inlined into each operation: this is the per-frame path.
[[gnu::always_inline]] inline int InterfaceCaller::Begin(int op, lua_State*& L, int& pushed) {
    const auto& cell = RefAccess::Cell(table_);
    if (!cell) return 0;
    EnvCore* core = Enter(*cell, "script object");
    if (!core) return 0;
    L = core->L;
    // The handler, the function and the table, one argument. A frame with
    // nothing on its stack has LUA_MINSTACK slots free (the host between
    // frames, or a lua_CFunction holding nothing): only a fuller one needs
    // the check.
    int top = lua_gettop(L);
    if (top != 0) EnsureStack(L, 4 + ops_[op].nargs);
    int handler = top + 1;
#ifndef NDEBUG
    // Checked in debug builds only: this is the per-frame path.
    StackGuard guard(L, 3, "InterfaceCaller::Begin");  // handler, fn, table
#endif
    lua_pushcfunction(L, InterfaceMessageHandler);
    if (!viaDispatch_[op]) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, cell->ref);  // handler, table
        lua_rawgeti(L, LUA_REGISTRYINDEX, nameSlots_[op]);
        if (lua_rawget(L, -2) == LUA_TFUNCTION) [[likely]] {  // handler, table, value
            lua_insert(L, handler + 1);                       // handler, fn, table
            pushed = 2;
            return handler;
        }
        viaDispatch_[op] = true;
        lua_settop(L, handler);
    }
#ifndef NDEBUG
    guard.Expect(2);  // handler, dispatcher
#endif
    lua_rawgeti(L, LUA_REGISTRYINDEX, dispatchSlots_[op]);  // handler, dispatcher
    pushed = 1;
    return handler;
}

[[gnu::always_inline]] inline void InterfaceCaller::Finish(lua_State* L, int handler, int pushed, int nargs) {
    CallScope scope(*CoreOf(L));
    int status = lua_pcall(L, pushed - 1 + nargs, 0, handler);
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
const script::detail::InterfaceOp kMainOps[] = {{"Reset", 0},
                                                {"Update", 1},
                                                {"LateUpdate", 0},
                                                {"OnDisable", 0},
                                                {"OnKeyBack", 0},
                                                {"OnApplicationPause", 1},
                                                {"OnApplicationQuit", 0},
                                                {"UnInit", 0},
                                                {"KeyDown", 1}};
static_assert(sizeof(kMainOps) / sizeof(kMainOps[0]) == kMainOpCount);

const script::detail::InterfaceOp kHotfixOps[] = {{"Update", 0}};

template <typename PushArgs>
void Invoke(script::detail::InterfaceCaller& caller, int op, int nargs, PushArgs push) {
    lua_State* L = nullptr;
    int pushed = 0;
    int handler = caller.Begin(op, L, pushed);
    if (!handler) return;
    try {
        push(L);
    } catch (...) {
        lua_settop(L, handler - 1);
        throw;
    }
    caller.Finish(L, handler, pushed, nargs);
}

void Invoke(script::detail::InterfaceCaller& caller, int op) {
    Invoke(caller, op, 0, [](lua_State*) {});
}

}  // namespace

LuaMainValueBridge::LuaMainValueBridge(const script::LuaTable& table) : caller_(table, kMainOps, kMainOpCount) {}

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

ILuaHotfixManagerBridge::ILuaHotfixManagerBridge(const script::LuaTable& table) : caller_(table, kHotfixOps, 1) {}

void ILuaHotfixManagerBridge::Update() { Invoke(caller_, 0); }
