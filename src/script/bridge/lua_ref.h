// Host-held references to script values: any value (LuaRef), a table
// (LuaTable) and a function (LuaFunction). A reference pins its value in the
// environment's registry and keeps the environment's small core block (never
// the state itself): once the environment is disposed a reference does
// nothing (a call logs one warning and returns the result type's default),
// and releasing it is always safe, from any thread.
//
// Script functions convert to host callbacks (std::function, so Action<...>
// and Func<...>) by wrapping a LuaFunction: a host object may keep such a
// callback for as long as it likes.
#pragma once

#include "script/bridge/convert.h"
#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/invoke.h"
#include "script/bridge/lua_error.h"

#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace script {

namespace detail {
struct EnvCore;
struct RefAccess;

// One registry slot. Shared by the copies of a reference. It keeps the core
// (a small block, not the state) so a late call can always ask it whether
// the environment is gone.
struct RefCell {
    std::shared_ptr<EnvCore> core;
    int ref = LUA_NOREF;
    bool warned = false;  // the one warning after disposal was logged
    ~RefCell();
};

// The core to use for a call through `cell`, or null (with the one warning
// logged, naming `what`) when the environment is gone or the caller is not on
// its thread.
EnvCore* EnterRefused(RefCell& cell, const char* what);
[[gnu::always_inline]] inline EnvCore* Enter(RefCell& cell, const char* what) {
    EnvCore* c = cell.core.get();
    if (c && !c->closed.load(std::memory_order_acquire) && c->OnOwnerThread()) [[likely]] {
        if (c->hasPending.load(std::memory_order_relaxed)) [[unlikely]]
            c->DrainPending();
        return c;
    }
    return EnterRefused(cell, what);
}

// Pushes the message handler that turns a raised value into "message" plus
// a traceback kept beside it; returns the handler's index.
int PushMessageHandler(lua_State* L);
// That handler itself (error value at 1), for handlers that first reword an
// error they recognise.
int MessageHandler(lua_State* L);
// After lua_pcall failed with the handler at `handler`: pops the error and
// the handler and throws LuaError with the message and traceback.
[[noreturn]] void ThrowCallError(lua_State* L, int handler, int status);
}  // namespace detail

// Any script value.
class LuaRef {
public:
    LuaRef() = default;
    // Pins the value at `index` of the environment's state (owner thread).
    LuaRef(lua_State* L, int index);

    // False for an empty reference or one whose environment is disposed.
    bool valid() const;
    explicit operator bool() const { return valid(); }

    // Pushes the value (nil when the environment is gone); owner thread.
    void Push(lua_State* L) const;
    // The Lua type (LUA_TNIL ... ) of the value; LUA_TNONE when not valid.
    int type() const;
    // The value converted to T; throws ConversionError or LuaError.
    template <typename T>
    T As() const;

    // The state of the environment, or null when disposed.
    lua_State* state() const;

protected:
    std::shared_ptr<detail::RefCell> cell_;
    friend struct detail::RefAccess;
};

// A script table.
class LuaTable : public LuaRef {
public:
    LuaTable() = default;
    // The table at `index`; throws ConversionError when it is not a table.
    LuaTable(lua_State* L, int index);

    // t[key] = value (raw set: no metamethods).
    template <typename T>
    void Set(std::string_view key, const T& value);
    // t[key] as T (metamethods apply, as a script would see it).
    template <typename T>
    T Get(std::string_view key) const;
    // True when t[key] is not nil.
    bool Has(std::string_view key) const;
};

// A script function. Call() runs it in protected mode: a script error comes
// back as LuaError with the script's message and its traceback.
class LuaFunction : public LuaRef {
public:
    LuaFunction() = default;
    // The function at `index`; throws ConversionError when it is not one.
    LuaFunction(lua_State* L, int index);

    // Calls with the given arguments and converts the first result to R.
    // After the environment is disposed: does nothing, logs one warning,
    // returns R{}.
    template <typename R = void, typename... Args>
    R Call(Args&&... args) const;
};

namespace detail {
// A script callback the host called failed. Called from the main loop (no
// script running), the error is logged here, naming the callback with its
// traceback, and leaves as engine::LoggedError; inside a script call it
// goes on to that script unchanged.
[[noreturn]] void ReportCallbackError(const LuaRef& function, const LuaError& error);
}  // namespace detail

// ---- implementation -------------------------------------------------------

namespace detail {
struct RefAccess {
    static const std::shared_ptr<RefCell>& Cell(const LuaRef& r) { return r.cell_; }
};

// Converts the value on top of the stack and pops it, also when the
// conversion throws.
template <typename T>
T TakeTop(lua_State* L) {
    try {
        T v = Convert<Bare<T>>::Check(L, -1);
        lua_pop(L, 1);
        return v;
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
}
}  // namespace detail

template <typename T>
T LuaRef::As() const {
    lua_State* L = state();
    if (!L) throw LuaError("script environment disposed");
    detail::EnsureStack(L, 1);
    StackGuard guard(L, 0, "LuaRef::As");
    Push(L);
    return detail::TakeTop<T>(L);
}

template <typename T>
void LuaTable::Set(std::string_view key, const T& value) {
    lua_State* L = state();
    if (!L) throw LuaError("script environment disposed");
    detail::EnsureStack(L, 3);
    StackGuard guard(L, 0, "LuaTable::Set");
    Push(L);
    lua_pushlstring(L, key.data(), key.size());
    try {
        Convert<Bare<T>>::Push(L, value);
    } catch (...) {
        lua_pop(L, 2);
        throw;
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

namespace detail {
// t[key] through metamethods, in protected mode; leaves the value on top.
// The caller holds a CallScope across its use of the value.
void ProtectedGetField(lua_State* L, const LuaRef& table, std::string_view key);
}  // namespace detail

template <typename T>
T LuaTable::Get(std::string_view key) const {
    lua_State* L = state();
    if (!L) throw LuaError("script environment disposed");
    // An __index function may dispose the environment: it closes once this
    // scope ends, after the guard's check.
    detail::CallScope scope(*cell_->core);
    StackGuard guard(L, 0, "LuaTable::Get");
    detail::ProtectedGetField(L, *this, key);
    return detail::TakeTop<T>(L);
}

template <typename R, typename... Args>
R LuaFunction::Call(Args&&... args) const {
    if (!cell_) {
        if constexpr (std::is_void_v<R>) return;
        else return R{};
    }
    detail::EnvCore* core = detail::Enter(*cell_, "script function");
    if (!core) {
        if constexpr (std::is_void_v<R>) return;
        else return R{};
    }
    lua_State* L = core->L;
    detail::EnsureStack(L, static_cast<int>(sizeof...(Args)) + 3);
    int handler = detail::PushMessageHandler(L);
    Push(L);
    try {
        // Protected: running out of memory while an argument is made must
        // not unwind the caller's C++ frames.
        detail::PushProtected(L, static_cast<int>(sizeof...(Args)), [&] { (Convert<Bare<Args>>::Push(L, args), ...); });
    } catch (...) {
        lua_settop(L, handler - 1);
        throw;
    }
    detail::CallScope scope(*core);
    int status = lua_pcall(L, static_cast<int>(sizeof...(Args)), std::is_void_v<R> ? 0 : 1, handler);
    if (status != LUA_OK) detail::ThrowCallError(L, handler, status);
    if constexpr (std::is_void_v<R>) {
        lua_settop(L, handler - 1);
    } else {
        try {
            R v = Convert<Bare<R>>::Check(L, -1);
            lua_settop(L, handler - 1);
            return v;
        } catch (...) {
            lua_settop(L, handler - 1);
            throw;
        }
    }
}

template <>
struct Convert<LuaRef> {
    static void Push(lua_State* L, const LuaRef& r) { r.Push(L); }
    static LuaRef Check(lua_State* L, int i) { return LuaRef(L, i); }
    static std::string TypeName() { return "any"; }
};
template <>
struct Convert<LuaTable> {
    static void Push(lua_State* L, const LuaTable& r) { r.Push(L); }
    static LuaTable Check(lua_State* L, int i) { return LuaTable(L, i); }
    static std::string TypeName() { return "table"; }
};
template <>
struct Convert<LuaFunction> {
    static void Push(lua_State* L, const LuaFunction& r) { r.Push(L); }
    static LuaFunction Check(lua_State* L, int i) { return LuaFunction(L, i); }
    static std::string TypeName() { return "function"; }
};

namespace detail {
// Pushes a host callable as a Lua function (a userdata with __call and __gc).
// The callable takes its arguments from the stack slots 1..n and returns the
// number of results it pushed; host exceptions become Lua errors.
using HostCallable = std::function<int(lua_State*)>;
void PushHostFunction(lua_State* L, HostCallable fn);

template <typename R, typename... A, std::size_t... I>
int CallHostFunction(lua_State* L, const std::function<R(A...)>& fn, std::index_sequence<I...>);
}  // namespace detail

// What a script function (or callable object) becomes as a host callback.
// Host code on a hot path may recognise one (std::function::target) and call
// `function` itself with cheaper arguments, a std::string_view for a byte
// array, say.
template <typename Sig>
struct ScriptCallback;
template <typename R, typename... A>
struct ScriptCallback<R(A...)> {
    LuaFunction function;
    R operator()(A... args) const {
        try {
            if constexpr (std::is_void_v<R>) {
                function.template Call<void>(std::forward<A>(args)...);
            } else {
                return function.template Call<R>(std::forward<A>(args)...);
            }
        } catch (const LuaError& e) {
            // Names the callback and its traceback when the main loop called it.
            detail::ReportCallbackError(function, e);
        }
    }
};

// The callback with what it raises dropped, unlogged and uncounted, for the
// few callers whose contract is to swallow a failing action (a script
// function handed to the UI thread). A script function is called directly,
// so its error is never reported as a failing callback either.
inline std::function<void()> Swallowing(std::function<void()> fn) {
    if (!fn) return fn;
    if (auto* script = fn.target<ScriptCallback<void()>>()) {
        return [function = script->function] {
            try {
                function.Call<void>();
            } catch (...) {}
        };
    }
    return [fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {}
    };
}

// Host callbacks. From Lua: nil gives an empty callback (never invoked by
// the layer's conventions); a function gives a callback that calls it. To
// Lua: an empty callback is nil, any other becomes a callable function.
template <typename R, typename... A>
struct Convert<std::function<R(A...)>> {
    using Fn = std::function<R(A...)>;
    static void Push(lua_State* L, const Fn& fn) {
        if (!fn) {
            lua_pushnil(L);
            return;
        }
        detail::PushHostFunction(
            L, [fn](lua_State* S) { return detail::CallHostFunction(S, fn, std::index_sequence_for<A...>{}); });
    }
    static Fn Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return nullptr;
        i = lua_absindex(L, i);
        if (lua_type(L, i) != LUA_TFUNCTION && !luaL_getmetafield(L, i, "__call"))
            detail::ThrowExpected(L, i, "function");
        if (lua_type(L, i) != LUA_TFUNCTION) lua_pop(L, 1);  // the __call field
        // A callable object is called as a function is: the reference is
        // made as a plain one and kept as a LuaFunction.
        ScriptCallback<R(A...)> callback;
        static_cast<LuaRef&>(callback.function) = LuaRef(L, i);
        return callback;
    }
    static std::string TypeName() {
        std::string s = "function(";
        bool first = true;
        ((s += (first ? "" : ", ") + Convert<Bare<A>>::TypeName(), first = false), ...);
        s += ")";
        if constexpr (!std::is_void_v<R>) s += " -> " + Convert<Bare<R>>::TypeName();
        return s;
    }
};

namespace detail {
template <typename R, typename... A, std::size_t... I>
int CallHostFunction(lua_State* L, const std::function<R(A...)>& fn, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        std::tuple<Bare<A>...> args{ConvertArg<A>(L, static_cast<int>(I) + 1, static_cast<int>(I) + 1)...};
        std::apply([&](auto&... a) { fn(std::move(a)...); }, args);
        return 0;
    } else {
        std::tuple<Bare<A>...> args{ConvertArg<A>(L, static_cast<int>(I) + 1, static_cast<int>(I) + 1)...};
        R r = std::apply([&](auto&... a) -> R { return fn(std::move(a)...); }, args);
        Convert<Bare<R>>::Push(L, r);
        return 1;
    }
}
}  // namespace detail

}  // namespace script
