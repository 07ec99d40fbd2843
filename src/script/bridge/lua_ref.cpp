// References into an environment, calls into it, and host functions pushed
// as script functions.
#include "script/bridge/lua_ref.h"

#include "engine/log.h"
#include "script/script_failure.h"

#include <fmt/format.h>
#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"
#include "script/bridge/env_observer.h"

#include <cstring>

namespace script {
namespace detail {

// LUA_NOREF marks a cell that never got a slot and LUA_REFNIL a reference to nil, which luaL_ref
// gives without using one; neither has anything to release.
RefCell::~RefCell() {
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return;
    if (core) core->ReleaseRef(ref);
}

// The slow path behind Enter: it works out why the call was refused and logs it. The disposed case
// comes first and warns once per cell, so a per-frame caller doesn't flood the log; the
// wrong-thread case logs an error on each attempt.
EnvCore* EnterRefused(RefCell& cell, const char* what) {
    EnvCore* c = cell.core.get();
    if (!c || c->closed.load(std::memory_order_acquire)) {
        if (!cell.warned) {
            cell.warned = true;
            engine::LogWarning(std::string("Ignored a call to a ") + what + " of a disposed script environment" +
                               (c ? " '" + c->name + "'" : std::string()));
        }
        return nullptr;
    }
    if (!c->OnOwnerThread()) {
        engine::LogError(std::string("Ignored a call to a ") + what + " of script environment '" + c->name +
                         "' from another thread (hand it to the main thread first)");
        return nullptr;
    }
    return nullptr;  // not reached: Enter only asks when refused
}

namespace {

// Keeps the message and the traceback apart by a marker the message is very
// unlikely to contain.
constexpr char kTracebackMark[] = "\n\x1fstack traceback:";

// Levels shown of a very deep stack: those nearest the error.
constexpr int kDeepStack = 200;
constexpr int kShownOfDeepStack = 12;

// luaL_traceback finds the bottom of the stack and each level it shows by
// walking the chain of calls from the top; after a runaway recursion that
// chain is a few hundred thousand entries long, cold in the cache, and the
// walks took seconds on every failing frame. A stack deeper than kDeepStack
// shows its top levels only, which is where a recursion shows itself.
void PushTraceback(lua_State* L) {
    lua_Debug ar;
    // Asking for level 200 is a cheap depth test: it fails on a shallower stack, which then gets
    // the full luaL_traceback. Level 0 is the running handler, so both ways start at level 1, the
    // function that raised.
    if (!lua_getstack(L, kDeepStack, &ar)) {
        luaL_traceback(L, L, nullptr, 1);
        return;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "stack traceback:");
    for (int level = 1; level <= kShownOfDeepStack && lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sln", &ar);
        // currentline is -1 for a C function, which is then shown without a line number.
        if (ar.currentline > 0) lua_pushfstring(L, "\n\t%s:%d: in ", ar.short_src, ar.currentline);
        else lua_pushfstring(L, "\n\t%s: in ", ar.short_src);
        // The piece has to be on top of the stack when it is added, as the buffer may keep a value
        // of its own just below it.
        luaL_addvalue(&b);
        if (ar.name) lua_pushfstring(L, "%s '%s'", *ar.namewhat ? ar.namewhat : "function", ar.name);
        else if (*ar.what == 'm') lua_pushliteral(L, "main chunk");
        else if (*ar.what == 'C') lua_pushliteral(L, "?");
        else lua_pushfstring(L, "function <%s:%d>", ar.short_src, ar.linedefined);
        luaL_addvalue(&b);
    }
    lua_pushfstring(L, "\n\t...\t(deeper levels not shown: the stack holds more than %d)", kDeepStack);
    luaL_addvalue(&b);
    luaL_pushresult(&b);
}

}  // namespace

int MessageHandler(lua_State* L) {
    NotifyErrorReachingHost(L);
    // The message keeps its length: a text with a NUL byte in it is not cut there.
    int message = 0;
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
        lua_pushvalue(L, 1);
        lua_tolstring(L, -1, nullptr);
        message = lua_gettop(L);
    } else if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
        message = lua_gettop(L);
    } else {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        message = lua_gettop(L);
    }
    PushTraceback(L);
    // "<message>\n\x1fstack traceback:\n\t..." (luaL_traceback starts with
    // "stack traceback:").
    const int traceback = lua_gettop(L);
    lua_pushvalue(L, message);
    lua_pushliteral(L, "\n\x1f");
    lua_pushvalue(L, traceback);
    lua_concat(L, 3);
    return 1;
}

int PushMessageHandler(lua_State* L) {
    lua_pushcfunction(L, MessageHandler);
    return lua_gettop(L);
}

// Never returns. Drops the handler and everything above it, so the stack is back to its height
// before the call was prepared; the text is copied out first because settop may leave the Lua
// string to the collector.
void ThrowCallError(lua_State* L, int handler, int status) {
    std::string text;
    // Lua doesn't run the message handler for a memory error, so there is no marked traceback to
    // split off.
    if (status == LUA_ERRMEM) {
        text = "not enough memory";
    } else {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        text = s ? std::string(s, n) : "(error object is not a string)";
    }
    lua_settop(L, handler - 1);
    std::string traceback;
    // With "a.lua:3: boom\n\x1fstack traceback:...", mark is 13: the traceback starts at 15, past
    // the two marker characters, and the message is cut to 13. Searching from the end picks the
    // last mark. Without a mark the whole text is the message and the traceback stays empty.
    std::string::size_type mark = text.rfind(kTracebackMark);
    if (mark != std::string::npos) {
        traceback = text.substr(mark + 2);
        text.resize(mark);
    }
    throw LuaError(text, traceback);
}

// Call only from inside a catch block: the bare throw passes on the exception being handled. That
// happens when the state is unavailable, when callDepth shows a call still in progress, or when
// the error was already logged. Otherwise it logs here and throws the marked copy, so it never
// returns normally.
void ReportCallbackError(const LuaRef& function, const LuaError& error) {
    lua_State* L = function.state();
    EnvCore* core = L ? CoreOf(L) : nullptr;
    if (!core || core->callDepth > 0 || engine::IsAlreadyLogged(error)) throw;
    std::string where = "a script callback";
    if (lua_checkstack(L, 1)) {
        function.Push(L);
        if (lua_type(L, -1) == LUA_TFUNCTION) {
            lua_Debug ar;
            lua_getinfo(L, ">S", &ar);  // pops the function
            // linedefined is -1 for a C function and 0 for a main chunk; both keep the general
            // wording, as does a callable table.
            if (ar.linedefined > 0)
                where = fmt::format("the script callback defined at {}:{}", ar.short_src, ar.linedefined);
        } else {
            lua_pop(L, 1);
        }
    }
    ReportScriptError(where, error);
    throw LoggedLuaError(error);
}

// Runs as a C function under lua_pcall, so an error in an __index metamethod is caught there.
int ProtectedGetFieldBody(lua_State* L) {
    // (table, key) -> table[key]
    lua_gettable(L, 1);
    return 1;
}

// Leaves exactly the value on top: the four slots hold handler, body, table and key, the call
// replaces the last three with its result, and the handler is then removed from beneath it. On
// failure the stack is restored and LuaError thrown.
void ProtectedGetField(lua_State* L, const LuaRef& table, std::string_view key) {
    EnsureStack(L, 4);
    int handler = PushMessageHandler(L);
    lua_pushcfunction(L, ProtectedGetFieldBody);
    table.Push(L);
    lua_pushlstring(L, key.data(), key.size());
    int status = lua_pcall(L, 2, 1, handler);
    if (status != LUA_OK) ThrowCallError(L, handler, status);
    lua_remove(L, handler);
}

namespace {

const char kHostFunctionMeta[] = "virelune.HostFunction";

// Runs the destructor only; the memory belongs to the userdata and Lua frees it.
int HostFunctionGc(lua_State* L) {
    auto* fn = static_cast<HostCallable*>(lua_touserdata(L, 1));
    if (fn) fn->~HostCallable();
    return 0;
}

// How a host callback's failures read: the callback has no name of its own.
class HostCallbackWords final : public CallWords {
public:
    std::string BadArgumentText(const BadArgument& e) const override {
        return "bad argument #" + std::to_string(e.index) + " to host callback (" + e.message + ")";
    }
    std::string ConversionText(const ConversionError& e) const override {
        return std::string("bad argument to host callback (") + e.what() + ")";
    }
};

int CallHostNoexcept(lua_State* L, const HostCallable& fn, ErrorBuffer& err) noexcept {
    try {
        return fn(L);
    } catch (...) {
        return CaughtHostException(HostCallbackWords(), err);
    }
}

int CallHostFunction(lua_State* L) {
    auto* fn = static_cast<HostCallable*>(lua_touserdata(L, lua_upvalueindex(1)));
    ErrorBuffer err;
    int n = CallHostNoexcept(L, *fn, err);
    // Raised only here, after CallHostNoexcept has returned and its exception and strings are
    // destroyed: a Lua error may leave by longjmp, which runs no destructors.
    if (n < 0) RaiseError(L, err);
    return n;
}

}  // namespace

// Net effect is one closure pushed. The callable lives in a userdata held as the closure's
// upvalue, so it lasts as long as the script keeps the function.
void PushHostFunction(lua_State* L, HostCallable fn) {
    EnsureStack(L, 3);
    void* mem = lua_newuserdatauv(L, sizeof(HostCallable), 0);
    new (mem) HostCallable(std::move(fn));
    // True only the first time in a state; the metatable is pushed either way. __gc has to be in
    // it before lua_setmetatable, since Lua marks an object for finalization at that moment.
    if (luaL_newmetatable(L, kHostFunctionMeta)) {
        lua_pushcfunction(L, HostFunctionGc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_pushcclosure(L, CallHostFunction, 1);
}

}  // namespace detail

// ---- LuaRef ---------------------------------------------------------------

LuaRef::LuaRef(lua_State* L, int index) {
    detail::EnvCore* core = detail::CoreOf(L);
    detail::EnsureStack(L, 1);
    auto cell = std::make_shared<detail::RefCell>();
    cell->core = core->self.lock();
    // luaL_ref may grow the registry: protected, so that running out of
    // memory there throws instead of unwinding over `cell`.
    lua_pushvalue(L, index);
    // Stays LUA_NOREF if the protected call fails, so the cell's destructor has no slot to
    // release.
    int ref = LUA_NOREF;
    detail::ProtectedBody body = [](lua_State* S, void* r) { *static_cast<int*>(r) = luaL_ref(S, LUA_REGISTRYINDEX); };
    if (!detail::RunProtected(L, body, &ref, 0, 1)) detail::ThrowOutOfMemory();
    cell->ref = ref;
    cell_ = std::move(cell);
}

// Unlike state(), this doesn't look at the calling thread. A reference to nil counts as valid.
bool LuaRef::valid() const {
    if (!cell_ || cell_->ref == LUA_NOREF) return false;
    const auto& c = cell_->core;
    return c && !c->closed.load(std::memory_order_acquire);
}

lua_State* LuaRef::state() const {
    if (!cell_) return nullptr;
    const auto& c = cell_->core;
    if (!c || c->closed.load(std::memory_order_acquire) || !c->OnOwnerThread()) return nullptr;
    return c->L;
}

// Pushes exactly one value in every case, so callers can count on the stack height. `L` may be a
// coroutine of the environment, as coroutines share the registry.
void LuaRef::Push(lua_State* L) const {
    if (!cell_ || cell_->ref == LUA_NOREF || !state()) {
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, cell_->ref);
}

// LUA_TNONE means an empty or unusable reference; a live reference to nil gives LUA_TNIL.
int LuaRef::type() const {
    lua_State* L = state();
    if (!L || cell_->ref == LUA_NOREF) return LUA_TNONE;
    int t = lua_rawgeti(L, LUA_REGISTRYINDEX, cell_->ref);
    lua_pop(L, 1);
    return t;
}

LuaTable::LuaTable(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE) detail::ThrowExpected(L, index, "table");
    static_cast<LuaRef&>(*this) = LuaRef(L, index);
}

// The lookup honours __index and so may run script code, whose errors come out as LuaError. A
// field holding false still counts as present; only nil does not.
bool LuaTable::Has(std::string_view key) const {
    lua_State* L = state();
    if (!L) return false;
    detail::CallScope scope(*detail::CoreOf(L));
    detail::ProtectedGetField(L, *this, key);
    bool has = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return has;
}

LuaFunction::LuaFunction(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TFUNCTION) {
        // A value with a __call metafield is accepted too; luaL_getmetafield pushes nothing when
        // there is none, hence the pop in one branch only.
        bool callable = luaL_getmetafield(L, index, "__call") != LUA_TNIL;
        if (callable) lua_pop(L, 1);
        else detail::ThrowExpected(L, index, "function");
    }
    static_cast<LuaRef&>(*this) = LuaRef(L, index);
}

}  // namespace script
