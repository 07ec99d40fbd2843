// Hand-over values to and from script values (see hotfix_value_convert.h).
#include "host/hotfix_value_convert.h"

#include <cmath>
#include <unordered_set>

namespace script {

namespace {

// Reading accepts table depths 0 to 63 and pushing accepts 0 to 64, so whatever was read can also
// be pushed back.
constexpr int kMaxDepth = 64;
// Values are copied, so a table reached through several fields is copied once
// per path: a short script can make a few tables stand for billions of
// values. The copy stops with an error well before memory does.
constexpr std::size_t kMaxValues = std::size_t{1} << 20;

// Declared ahead because tables and values push each other recursively.
void PushValue(lua_State* L, const HotfixValue& v, int depth);

// Leaves the new table on top of the stack. The three slots are for the table, one key and one
// value; deeper levels reserve their own.
void PushTable(lua_State* L, const HotfixTable& t, int depth) {
    if (depth > kMaxDepth) throw ConversionError("hand-over value nested too deep");
    detail::EnsureStack(L, 3);
    // The size is only a preallocation hint; skipped entries do no harm.
    lua_createtable(L, 0, static_cast<int>(t.entries.size()));
    for (const auto& [k, v] : t.entries) {
        // Lua refuses these keys with an error, raised here outside any
        // protected call; a table made by a script never holds them.
        if (k.IsNil() || (k.IsNumber() && std::isnan(*k.AsNumber()))) continue;
        PushValue(L, k, depth + 1);
        PushValue(L, v, depth + 1);
        // The key and value lie above the table, hence -3; the call pops both. A repeated key
        // keeps its last value, and a nil value leaves no entry.
        lua_rawset(L, -3);
    }
}

// Each successful call adds exactly one stack slot, which the fixed offsets in PushTable depend
// on.
void PushValue(lua_State* L, const HotfixValue& v, int depth) {
    detail::EnsureStack(L, 1);
    switch (v.kind()) {
        case HotfixValue::Kind::Nil:
            lua_pushnil(L);
            break;
        case HotfixValue::Kind::Boolean:
            lua_pushboolean(L, *v.AsBool() ? 1 : 0);
            break;
        case HotfixValue::Kind::Integer:
            lua_pushinteger(L, static_cast<lua_Integer>(*v.AsInteger()));
            break;
        case HotfixValue::Kind::Number:
            lua_pushnumber(L, *v.AsNumber());
            break;
        case HotfixValue::Kind::Text: {
            const std::string* s = v.AsText();
            // The explicit length keeps zero bytes inside the text.
            lua_pushlstring(L, s->data(), s->size());
            break;
        }
        case HotfixValue::Kind::Table:
            PushTable(L, *v.AsTable(), depth);
            break;
    }
}

// State of one conversion, shared by all its recursion levels, so the value limit covers the whole
// tree and not each table separately.
struct Reader {
    lua_State* L;
    std::unordered_set<const void*> open;  // tables on the current path: a repeat is a cycle
    std::size_t values = 0;

    HotfixValue Read(int index, int depth) {
        // Keys, values and tables all count: {a=1} uses three, one each for the table, the key and
        // the 1.
        if (++values > kMaxValues) throw ConversionError("hand-over value holds more than 1048576 values");
        switch (lua_type(L, index)) {
            case LUA_TNIL:
            case LUA_TNONE:
                return {};
            case LUA_TBOOLEAN:
                return HotfixValue(lua_toboolean(L, index) != 0);
            case LUA_TNUMBER:
                // The integer test comes first because lua_tonumber accepts integers too; 3 and
                // 3.0 thus keep their different kinds.
                if (lua_isinteger(L, index)) return HotfixValue(static_cast<std::int64_t>(lua_tointeger(L, index)));
                return HotfixValue(static_cast<double>(lua_tonumber(L, index)));
            case LUA_TSTRING: {
                size_t n = 0;
                // lua_tolstring would turn a number into a string in place and confuse lua_next
                // when that number is a key. Numbers have already returned above, so only real
                // strings get here.
                const char* s = lua_tolstring(L, index, &n);
                return HotfixValue(std::string(s, n));
            }
            case LUA_TTABLE:
                return HotfixValue(ReadTable(index, depth));
            default:
                throw ConversionError(std::string("a ") + luaL_typename(L, index) +
                                      " cannot be carried in a hand-over value");
        }
    }

    HotfixTable ReadTable(int index, int depth) {
        if (depth >= kMaxDepth) throw ConversionError("table nested deeper than 64 levels");
        // A relative index would go stale once the key is pushed: a table at -1 moves to -2.
        index = lua_absindex(L, index);
        const void* id = lua_topointer(L, index);
        // Only tables still being read are in the set. One table under two sibling fields is
        // therefore copied twice, while a table that contains itself fails here.
        if (!open.insert(id).second) throw ConversionError("table with a cycle");
        detail::EnsureStack(L, 3);
        HotfixTable t;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            int kt = lua_type(L, -2);
            // Checked before Read, which would accept a table as a key.
            if (kt != LUA_TSTRING && kt != LUA_TNUMBER && kt != LUA_TBOOLEAN) {
                std::string what = luaL_typename(L, -2);
                lua_pop(L, 2);
                throw ConversionError("a " + what + " key cannot be carried in a hand-over value");
            }
            try {
                HotfixValue k = Read(-2, depth + 1);
                HotfixValue v = Read(-1, depth + 1);
                t.entries.emplace_back(std::move(k), std::move(v));
            } catch (...) {
                // Every level drops its own key and value as the exception passes, so the stack is
                // back at its starting height when the error leaves Check.
                lua_pop(L, 2);
                throw;
            }
            // Drops the value but keeps the key, from which lua_next continues.
            lua_pop(L, 1);
        }
        open.erase(id);
        return t;
    }
};

}  // namespace

void Convert<HotfixValue>::Push(lua_State* L, const HotfixValue& value) {
    StackGuard guard(L, 1, "hand-over value push");
    PushValue(L, value, 0);
}

HotfixValue Convert<HotfixValue>::Check(lua_State* L, int index) {
    StackGuard guard(L, 0, "hand-over value check");
    // A fresh reader per conversion: entries left in `open` by a failure never reach the next one.
    Reader r{L, {}};
    return r.Read(index, 0);
}

}  // namespace script
