// The UI layer's small value types in script values: vectors are tables
// {x = .., y = ..[, z = ..]}, colours {r = .., g = .., b = .., a = ..} (0 to 1,
// or 0 to 255 for the byte colours). A missing key reads as 0 (alpha as the
// full value), so a script may write {x = 5} for (5, 0).
#pragma once

#include "engine/ui/math.h"
#include "script/bridge/convert.h"

#include <lua.hpp>

#include <initializer_list>
#include <utility>

namespace script {

namespace detail {
// Looks up one named field of the table at `i`. That index must be absolute, because the key is
// pushed before the table is read. A missing key gives `fallback`; a present value must convert to
// a number, and Lua's own conversion lets numeric strings through, so {x = "5"} reads as 5 while
// {x = true} throws.
inline double FieldOr(lua_State* L, int i, const char* key, double fallback) {
    // Raw reads: a metamethod could raise through this C++ frame.
    lua_pushstring(L, key);
    lua_rawget(L, i);
    int isnum = 0;
    const double v = lua_tonumberx(L, -1, &isnum);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    // The value is popped before this throw, so a failed check leaves the Lua stack at its old
    // height.
    if (present && !isnum) throw ConversionError(std::string("field '") + key + "' is not a number");
    return present ? v : fallback;
}
inline void SetNumber(lua_State* L, const char* key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
// Checks hand the result to `FieldOr`, whose pushes would make a relative index such as -1 point
// at the key instead of the table.
inline int AbsIndex(lua_State* L, int i, const char* what) {
    if (!lua_istable(L, i)) ThrowExpected(L, i, what);
    return lua_absindex(L, i);
}
inline float FloatField(lua_State* L, int i, const char* key, double fallback) {
    return static_cast<float>(FieldOr(L, i, key, fallback));
}
// A table of named numbers: the one shape every type here is pushed as.
inline void PushFields(lua_State* L, std::initializer_list<std::pair<const char*, double>> fields) {
    // Two slots are enough for any number of fields: one for the table and one for the number
    // being stored.
    EnsureStack(L, 2);
    lua_createtable(L, 0, static_cast<int>(fields.size()));
    for (const auto& [key, v] : fields) SetNumber(L, key, v);
}
template <class C>
void PushRgba(lua_State* L, const C& c) {
    // The channels widen to double, so the same code serves float colours and byte colours; a byte
    // of 255 arrives in Lua as the number 255.0.
    PushFields(L, {{"r", c.r}, {"g", c.g}, {"b", c.b}, {"a", c.a}});
}
}  // namespace detail

template <>
struct Convert<engine::ui::Vector2> {
    static void Push(lua_State* L, engine::ui::Vector2 v) { detail::PushFields(L, {{"x", v.x}, {"y", v.y}}); }
    static engine::ui::Vector2 Check(lua_State* L, int i) {
        detail::EnsureStack(L, 2);
        i = detail::AbsIndex(L, i, "table {x, y}");
        return {detail::FloatField(L, i, "x", 0), detail::FloatField(L, i, "y", 0)};
    }
    static std::string TypeName() { return "{x, y}"; }
};

template <>
struct Convert<engine::ui::Vector3> {
    static void Push(lua_State* L, const engine::ui::Vector3& v) {
        detail::PushFields(L, {{"x", v.x}, {"y", v.y}, {"z", v.z}});
    }
    static engine::ui::Vector3 Check(lua_State* L, int i) {
        detail::EnsureStack(L, 2);
        i = detail::AbsIndex(L, i, "table {x, y, z}");
        return {detail::FloatField(L, i, "x", 0), detail::FloatField(L, i, "y", 0), detail::FloatField(L, i, "z", 0)};
    }
    static std::string TypeName() { return "{x, y, z}"; }
};

template <>
struct Convert<engine::ui::Color> {
    static void Push(lua_State* L, const engine::ui::Color& c) { detail::PushRgba(L, c); }
    static engine::ui::Color Check(lua_State* L, int i) {
        detail::EnsureStack(L, 2);
        i = detail::AbsIndex(L, i, "table {r, g, b, a}");
        // Channels are narrowed to float but not held to 0 to 1: {r = 2} gives a red of 2 and,
        // with no alpha key, an alpha of 1.
        return {detail::FloatField(L, i, "r", 0), detail::FloatField(L, i, "g", 0), detail::FloatField(L, i, "b", 0),
                detail::FloatField(L, i, "a", 1)};
    }
    static std::string TypeName() { return "{r, g, b, a}"; }
};

template <>
struct Convert<engine::ui::Color32> {
    static void Push(lua_State* L, const engine::ui::Color32& c) { detail::PushRgba(L, c); }
    static engine::ui::Color32 Check(lua_State* L, int i) {
        detail::EnsureStack(L, 2);
        i = detail::AbsIndex(L, i, "table {r, g, b, a}");
        auto byte = [&](const char* k, double fallback) {
            const double v = detail::FieldOr(L, i, k, fallback);
            // The condition is written as a negation so that NaN, which fails both comparisons, is
            // rejected too. Checking before the cast matters, since converting an out-of-range
            // double to a byte is undefined.
            if (!(v >= 0 && v <= 255)) throw ConversionError(std::string("field '") + k + "' is not from 0 to 255");
            // Fractions are cut, not rounded: 127.9 becomes 127, while 255.5 has already failed
            // the range check.
            return static_cast<std::uint8_t>(v);
        };
        return {byte("r", 0), byte("g", 0), byte("b", 0), byte("a", 255)};
    }
    static std::string TypeName() { return "{r, g, b, a} of bytes"; }
};

}  // namespace script
