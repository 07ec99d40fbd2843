// Conversions between host values and script values. Convert<T> is the one
// place that knows how a C++ type looks in Lua; every bound call and every
// host-to-script call goes through it.
//
//   host type                          script value
//   bool                               boolean (any value when read: Lua truth)
//   int, int64_t, ... (integers)       integer (a float with an exact integer
//                                      value is accepted; out of range fails)
//   float, double                      number
//   std::string                        string (binary-safe; numbers accepted)
//   std::string_view                   string; read only as a parameter of a
//                                      bound call (the view is into the
//                                      argument's own Lua string; numbers
//                                      accepted)
//   const char*                        string (push only)
//   Bytes = std::vector<uint8_t>,      string (binary-safe byte array)
//     std::vector<char>
//   std::vector<T> (other T)           sequence table {v1, v2, ...}
//   std::map/unordered_map<string, T>  table; only text keys are read, other
//                                      keys are skipped
//   std::optional<T>                   nil or T
//   Nil / std::nullptr_t               nil
//   std::function<R(A...)> (Action)    function (see lua_ref.h)
//   T*, std::shared_ptr<T>,            userdata reference to a registered
//     std::weak_ptr<T>, handles        class, with identity (see object.h)
//
// Check() throws ConversionError with a short reason ("string expected, got
// nil"); the bound call adds "bad argument #N to 'Name'". Check() and Push()
// never raise Lua errors of their own except on memory exhaustion.
//
// To teach the bridge a new type, specialize Convert<T> with
//   static void Push(lua_State* L, const T& value);
//   static T Check(lua_State* L, int index);
//   static std::string TypeName();   // shown in the script author's reference
#pragma once

#include "script/bridge/detail/state_alloc.h"
#include "script/bridge/lua_error.h"
#include "script/bridge/stack_guard.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace script {

// Byte arrays. Any std::vector of a byte-sized type converts as a Lua string.
using Bytes = std::vector<std::uint8_t>;

// The script value nil, for results and arguments that carry nothing.
struct Nil {};

template <typename T, typename Enable = void>
struct Convert;  // no general form: an unsupported type fails to compile

namespace detail {
// "nil", "number", "table", ... of the value at index, for messages.
std::string TypeNameAt(lua_State* L, int index);
[[noreturn]] void ThrowExpected(lua_State* L, int index, std::string_view expected);
// A value of another kind where a boolean is expected: what Lua makes of it
// (only nil and false are false), with a warning once per call site, or a
// conversion error under --strict.
bool NonBoolean(lua_State* L, int index);
// Throws LuaError "not enough memory".
[[noreturn]] void ThrowOutOfMemory();
// The number at `index` as tostring() writes it ("12", "3.5", "1e+100",
// "2.0"), without making a Lua string.
std::string NumberText(lua_State* L, int index);
// Makes room for `n` more slots or throws ConversionError (never raises).
void EnsureStack(lua_State* L, int n);
// The number at `index` made into a Lua string in that very slot, as
// lua_tolstring would (inside a protected call: running out of memory throws
// LuaError instead of unwinding); anything else throws ConversionError
// "string expected, got ...". Returns the text, which lives as long as the
// slot holds it.
std::string_view NumberArgToString(lua_State* L, int index);

template <typename>
inline constexpr bool kAlwaysFalse = false;

// Runs `body(L, context)` inside a protected call, with the top `args`
// values of the stack moved in as its arguments, and keeps exactly `pushed`
// values it pushes. A Lua error inside it (running out of memory while a
// value is made) ends only the protected call, so it never unwinds C++
// frames with live objects: the caller's objects stay whole and this
// returns false, the arguments gone. The body must leave no object with a
// destructor alive across a Lua call, and must not throw.
using ProtectedBody = void (*)(lua_State* L, void* context);
bool RunProtected(lua_State* L, ProtectedBody body, void* context, int pushed, int args = 0) noexcept;

// RunProtected for a callable pushing `pushed` values; a failure, or an
// exception from the callable, is thrown afterwards as a C++ exception
// (LuaError "not enough memory" for a Lua error).
template <typename F>
void PushProtected(lua_State* L, int pushed, F&& push) {
    struct Context {
        std::remove_reference_t<F>* push;
        std::exception_ptr failure;
    } context{&push, nullptr};
    ProtectedBody body = [](lua_State* S, void* c) {
        auto* ctx = static_cast<Context*>(c);
        try {
            (*ctx->push)();
        } catch (...) {
            ctx->failure = std::current_exception();
        }
        (void)S;
    };
    bool ok = RunProtected(L, body, &context, pushed);
    if (context.failure) {
        if (ok) lua_pop(L, pushed);
        std::rethrow_exception(context.failure);
    }
    if (!ok) ThrowOutOfMemory();
}
}  // namespace detail

template <typename T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <>
struct Convert<bool> {
    static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
    static bool Check(lua_State* L, int i) {
        const int type = lua_type(L, i);
        if (type == LUA_TBOOLEAN) return lua_toboolean(L, i) != 0;
        if (type <= LUA_TNIL) return false;  // nil (or nothing) is the plain "not given"
        return detail::NonBoolean(L, i);
    }
    static std::string TypeName() { return "boolean"; }
};

template <typename T>
struct Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void Push(lua_State* L, T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(lua_Integer)) {
            // Above the signed range a uint64 goes over as a float, like Lua's
            // own math does, rather than wrapping to a negative number.
            if (v > static_cast<T>(std::numeric_limits<lua_Integer>::max())) {
                lua_pushnumber(L, static_cast<lua_Number>(v));
                return;
            }
        }
        lua_pushinteger(L, static_cast<lua_Integer>(v));
    }
    static T Check(lua_State* L, int i) {
        int isnum = 0;
        lua_Integer v = lua_tointegerx(L, i, &isnum);
        if (!isnum) {
            if (lua_type(L, i) == LUA_TNUMBER) throw ConversionError("number has no integer representation");
            detail::ThrowExpected(L, i, "integer");
        }
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) throw ConversionError("integer out of range");
        }
        if constexpr (sizeof(T) < sizeof(lua_Integer)) {
            if (v < static_cast<lua_Integer>(std::numeric_limits<T>::min()) ||
                v > static_cast<lua_Integer>(std::numeric_limits<T>::max()))
                throw ConversionError("integer out of range");
        }
        return static_cast<T>(v);
    }
    static std::string TypeName() { return "integer"; }
};

template <typename T>
struct Convert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static void Push(lua_State* L, T v) { lua_pushnumber(L, static_cast<lua_Number>(v)); }
    static T Check(lua_State* L, int i) {
        int isnum = 0;
        lua_Number v = lua_tonumberx(L, i, &isnum);
        if (!isnum) detail::ThrowExpected(L, i, "number");
        return static_cast<T>(v);
    }
    static std::string TypeName() { return "number"; }
};

template <>
struct Convert<std::string> {
    static void Push(lua_State* L, const std::string& v) {
        detail::BeforeString(L, v.size());
        lua_pushlstring(L, v.data(), v.size());
    }
    static std::string Check(lua_State* L, int i) {
        int t = lua_type(L, i);
        if (t != LUA_TSTRING && t != LUA_TNUMBER) detail::ThrowExpected(L, i, "string");
        // A number is written out here as Lua would write it: lua_tolstring
        // would make a Lua string, and running out of memory there would
        // unwind this frame.
        if (t == LUA_TNUMBER) return detail::NumberText(L, i);
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        return std::string(s, n);
    }
    static std::string TypeName() { return "string"; }
};

template <>
struct Convert<std::string_view> {
    static void Push(lua_State* L, std::string_view v) {
        detail::BeforeString(L, v.size());
        lua_pushlstring(L, v.data(), v.size());
    }
    // Only a bound call's parameter reads a view (detail::ArgReader): its
    // string stays in the argument's stack slot until the call returns.
    // Anywhere else (a field read, a function's result) the string may be
    // popped and collected while the view is still held.
    template <typename Never = void>
    static std::string_view Check(lua_State*, int) {
        static_assert(detail::kAlwaysFalse<Never>,
                      "std::string_view can only be a parameter of a bound function or method; a value read "
                      "from a table, a function's result or a list item would outlive its Lua string: use "
                      "std::string");
        return {};
    }
    static std::string TypeName() { return "string"; }
};

template <>
struct Convert<const char*> {
    static void Push(lua_State* L, const char* v) {
        if (v) lua_pushstring(L, v);
        else lua_pushnil(L);
    }
    static std::string TypeName() { return "string"; }
};
template <std::size_t N>
struct Convert<char[N]> : Convert<const char*> {};

template <>
struct Convert<Nil> {
    static void Push(lua_State* L, Nil) { lua_pushnil(L); }
    static Nil Check(lua_State*, int) { return {}; }
    static std::string TypeName() { return "nil"; }
};
template <>
struct Convert<std::nullptr_t> {
    static void Push(lua_State* L, std::nullptr_t) { lua_pushnil(L); }
    static std::string TypeName() { return "nil"; }
};

// Byte arrays: vectors of a byte-sized element type.
template <typename B>
struct Convert<std::vector<B>, std::enable_if_t<sizeof(B) == 1 && std::is_trivial_v<B> && !std::is_same_v<B, bool>>> {
    static void Push(lua_State* L, const std::vector<B>& v) {
        detail::BeforeString(L, v.size());
        lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    }
    static std::vector<B> Check(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TSTRING) detail::ThrowExpected(L, i, "string (bytes)");
        size_t n = 0;
        const char* s = lua_tolstring(L, i, &n);
        const B* p = reinterpret_cast<const B*>(s);
        return std::vector<B>(p, p + n);
    }
    static std::string TypeName() { return "bytes"; }
};

// Lists: sequence tables 1..#t (raw length; holes end the list).
template <typename T>
struct Convert<std::vector<T>,
               std::enable_if_t<!(sizeof(T) == 1 && std::is_trivial_v<T> && !std::is_same_v<T, bool>)>> {
    static void Push(lua_State* L, const std::vector<T>& v) {
        detail::EnsureStack(L, 3);
        StackGuard guard(L, 1, "list push");
        lua_createtable(L, static_cast<int>(v.size()), 0);
        lua_Integer k = 1;
        for (const auto& e : v) {
            Convert<Bare<T>>::Push(L, e);
            lua_rawseti(L, -2, k++);
        }
    }
    static std::vector<T> Check(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TTABLE) detail::ThrowExpected(L, i, "table (list)");
        i = lua_absindex(L, i);
        detail::EnsureStack(L, 2);
        StackGuard guard(L, 0, "list check");
        std::vector<T> out;
        lua_Unsigned n = lua_rawlen(L, i);
        out.reserve(static_cast<size_t>(std::min<lua_Unsigned>(n, 1u << 20)));
        for (lua_Unsigned k = 1; k <= n; ++k) {
            lua_rawgeti(L, i, static_cast<lua_Integer>(k));
            try {
                out.push_back(Convert<T>::Check(L, -1));
            } catch (const ConversionError& e) {
                lua_pop(L, 1);
                throw ConversionError("item " + std::to_string(k) + ": " + e.what());
            }
            lua_pop(L, 1);
        }
        return out;
    }
    static std::string TypeName() { return "{" + Convert<T>::TypeName() + "}"; }
};

namespace detail {
template <typename Map>
struct TextKeyedMap {
    using V = typename Map::mapped_type;
    static void Push(lua_State* L, const Map& m) {
        EnsureStack(L, 4);
        StackGuard guard(L, 1, "dictionary push");
        lua_createtable(L, 0, static_cast<int>(m.size()));
        for (const auto& [k, v] : m) {
            lua_pushlstring(L, k.data(), k.size());
            Convert<Bare<V>>::Push(L, v);
            lua_rawset(L, -3);
        }
    }
    // Entries whose key is not a string are skipped: the dictionary holds the
    // table's text-keyed entries only.
    static Map Check(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TTABLE) ThrowExpected(L, i, "table");
        i = lua_absindex(L, i);
        EnsureStack(L, 3);
        StackGuard guard(L, 0, "dictionary check");
        Map out;
        lua_pushnil(L);
        while (lua_next(L, i) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t n = 0;
                const char* s = lua_tolstring(L, -2, &n);
                std::string key(s, n);
                try {
                    out.insert_or_assign(key, Convert<Bare<V>>::Check(L, -1));
                } catch (const ConversionError& e) {
                    lua_pop(L, 2);
                    throw ConversionError("field '" + key + "': " + e.what());
                }
            }
            lua_pop(L, 1);
        }
        return out;
    }
    static std::string TypeName() { return "{[string]=" + Convert<Bare<V>>::TypeName() + "}"; }
};
}  // namespace detail

template <typename V, typename C, typename A>
struct Convert<std::map<std::string, V, C, A>> : detail::TextKeyedMap<std::map<std::string, V, C, A>> {};
template <typename V, typename H, typename E, typename A>
struct Convert<std::unordered_map<std::string, V, H, E, A>>
    : detail::TextKeyedMap<std::unordered_map<std::string, V, H, E, A>> {};

template <typename T>
struct Convert<std::optional<T>> {
    static void Push(lua_State* L, const std::optional<T>& v) {
        if (v) Convert<Bare<T>>::Push(L, *v);
        else lua_pushnil(L);
    }
    static std::optional<T> Check(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) return std::nullopt;
        return Convert<T>::Check(L, i);
    }
    static std::string TypeName() { return Convert<T>::TypeName() + "?"; }
};

namespace detail {
// Reads a bound call's argument at `index` as parameter type V. Only here can
// a std::string_view be read: the argument's slot keeps its string alive for
// the whole call.
template <typename V>
struct ArgReader {
    static V Read(lua_State* L, int index) { return Convert<V>::Check(L, index); }
};
template <>
struct ArgReader<std::string_view> {
    static std::string_view Read(lua_State* L, int index) {
        if (lua_type(L, index) == LUA_TSTRING) [[likely]] {
            size_t n = 0;
            const char* s = lua_tolstring(L, index, &n);
            return {s, n};
        }
        return NumberArgToString(L, index);
    }
};
template <>
struct ArgReader<std::optional<std::string_view>> {
    static std::optional<std::string_view> Read(lua_State* L, int index) {
        if (lua_isnoneornil(L, index)) return std::nullopt;
        return ArgReader<std::string_view>::Read(L, index);
    }
};
}  // namespace detail

// Pushes any convertible value.
template <typename T>
void Push(lua_State* L, T&& value) {
    Convert<Bare<T>>::Push(L, std::forward<T>(value));
}

// Reads the value at `index` as T; throws ConversionError.
template <typename T>
T Check(lua_State* L, int index) {
    return Convert<Bare<T>>::Check(L, index);
}

}  // namespace script

#include "script/bridge/detail/object.h"
