// Host classes inside an environment: the CS tables, the instances'
// metatables, the bound calls (each through the one error boundary,
// detail/error_boundary.h), and host objects as userdata with identity.
//
// Layout per class (full name "a.B"):
//   CS.a.B            the class table: static functions and constants as raw
//                     fields; its metatable answers static properties
//                     (__index/__newindex) and constructors (__call).
//   instance metatable  __index looks in the methods table first, then the
//                     getters; __newindex takes setters only (host objects
//                     get no script fields); __gc releases the box; __name
//                     and __tostring name the class.
// Methods and getters of a registered base are copied into the derived
// class's tables at installation, so a lookup is one or two raw gets.
#include "engine/log.h"
#include "script/bridge/convert.h"
#include "script/bridge/detail/object.h"
#include "script/bridge/detail/runtime.h"
#include "script/bridge/registration.h"
#include "script/bridge/stack_guard.h"
#include "script/run_report.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

namespace script::detail {

std::uintptr_t DrawObjectBoxMarker() {
    std::random_device source;
    std::uintptr_t marker = 0;
    for (size_t i = 0; i < sizeof marker / sizeof(unsigned); ++i)
        marker = (marker << (8 * sizeof(unsigned))) ^ source();
    return marker | 1;
}

// ---- conversion helpers ----------------------------------------------------

std::string TypeNameAt(lua_State* L, int index) {
    int t = lua_type(L, index);
    if (t == LUA_TNONE) return "no value";
    if (t == LUA_TUSERDATA && lua_getmetatable(L, index)) {
        lua_pushliteral(L, "__name");
        lua_rawget(L, -2);
        std::string name = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "userdata";
        lua_pop(L, 2);
        return name;
    }
    return lua_typename(L, t);
}

void ThrowExpected(lua_State* L, int index, std::string_view expected) {
    throw ConversionError(std::string(expected) + " expected, got " + TypeNameAt(L, index));
}

bool NonBoolean(lua_State* L, int index) {
    std::string value = TypeNameAt(L, index);
    if (lua_type(L, index) == LUA_TSTRING) {
        std::string_view text = lua_tostring(L, index);
        value = "the string \"" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "...\"" : "\"");
    } else if (lua_type(L, index) == LUA_TNUMBER) {
        value = "the number " + NumberText(L, index);
    } else {
        value = "a " + value;
    }
    const std::string text = "a boolean parameter was given " + value +
                             ", which counts as true (only nil and false are false); pass true or false";
    if (RunReport::strict()) throw ConversionError("boolean expected, got " + value);
    std::string where;
    if (lua_checkstack(L, 1)) {
        luaL_where(L, 1);
        where = lua_tostring(L, -1);  // "file:line: ", or "" where no line is known
        lua_pop(L, 1);
    }
    Runtime* rt = CoreOf(L)->runtime;
    if (rt && rt->missingWarned.insert("boolean@" + where).second)
        engine::LogWarning(where + text + " (this is said once per call site)");
    return true;
}

void EnsureStack(lua_State* L, int n) {
    if (!lua_checkstack(L, n)) throw ConversionError("stack overflow (nesting too deep)");
}

void ThrowOutOfMemory() { throw LuaError("not enough memory"); }

std::string NumberText(lua_State* L, int index) {
    char buffer[64];
    if (lua_isinteger(L, index)) {
        std::snprintf(buffer, sizeof buffer, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, index)));
        return buffer;
    }
    std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
    std::string text = buffer;
    // A float that reads like an integer keeps a ".0", as in Lua.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

std::string_view NumberArgToString(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) ThrowExpected(L, index, "string");
    index = lua_absindex(L, index);
    EnsureStack(L, 1);
    lua_pushvalue(L, index);
    // lua_tolstring makes the string in place and may raise on memory
    // exhaustion: done inside the protected call on a copy, then the string
    // replaces the number in the argument's slot, which keeps it alive.
    ProtectedBody body = [](lua_State* S, void*) {
        lua_tolstring(S, 1, nullptr);
        lua_pushvalue(S, 1);
    };
    if (!RunProtected(L, body, nullptr, 1, 1)) ThrowOutOfMemory();
    lua_replace(L, index);
    size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return {s, n};
}

namespace {
struct ProtectedCall {
    ProtectedBody body;
    void* context;
};

int ProtectedTrampoline(lua_State* L) {
    auto* call = static_cast<ProtectedCall*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    int base = lua_gettop(L);
    call->body(L, call->context);
    // Only what the body pushed beyond its arguments is a result.
    int results = lua_gettop(L) - base;
    return results < 0 ? 0 : results;
}
}  // namespace

bool RunProtected(lua_State* L, ProtectedBody body, void* context, int pushed, int args) noexcept {
    // Pushing a plain C function and a light userdata allocates nothing;
    // everything the call needs (its frame, its stack) is made inside it.
    if (!lua_checkstack(L, pushed + 2)) {
        lua_pop(L, args);
        return false;
    }
    ProtectedCall call{body, context};
    lua_pushcfunction(L, ProtectedTrampoline);
    lua_pushlightuserdata(L, &call);
    lua_rotate(L, -(args + 2), 2);  // function, context, then the arguments
    if (lua_pcall(L, args + 1, pushed, 0) != LUA_OK) {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

namespace {

int ScriptArity(const Overloads& set, const Invoker* inv) { return inv->arity - (set.method ? 1 : 0); }

const Invoker* Choose(const Overloads& set, int nargs) {
    for (const Invoker* inv : set.list)
        if (!inv->variadic && ScriptArity(set, inv) == nargs) return inv;
    for (const Invoker* inv : set.list)
        if (inv->variadic && nargs >= ScriptArity(set, inv) - 1) return inv;
    // Fewer arguments than the one signature takes: the missing ones read as
    // nil (an optional or a callback left out). More is a mistake.
    if (set.list.size() == 1 && nargs < ScriptArity(set, set.list.front())) return set.list.front();
    return nullptr;
}

std::string Qualified(const Overloads& set) { return set.constructor ? set.owner : set.owner + "." + set.name; }

// "wrong number of arguments to 'UnityHelper.GetFileMD5' (1 expected, got 3)",
// in the words of a bad-argument error.
std::string WrongCount(const Overloads& set, int nargs) {
    std::vector<int> counts;
    bool variadic = false;
    for (const Invoker* inv : set.list) {
        int n = ScriptArity(set, inv) - (inv->variadic ? 1 : 0);
        variadic = variadic || inv->variadic;
        if (std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
    }
    std::sort(counts.begin(), counts.end());
    std::string expected;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) expected += i + 1 == counts.size() ? " or " : ", ";
        expected += std::to_string(counts[i]);
    }
    if (variadic) expected += " or more";
    return "wrong number of arguments to '" + Qualified(set) + "' (" + expected + " expected, got " +
           std::to_string(nargs) + ")";
}

}  // namespace

namespace {

// How a bound call's failures name it. `nargsGiven` counts the script's
// arguments: one left out reads as nil, and its message says it is missing.
class BoundCallWords final : public CallWords {
public:
    BoundCallWords(const Overloads& set, int nargsGiven) : set_(set), nargsGiven_(nargsGiven) {}

    std::string BadArgumentText(const BadArgument& e) const override {
        std::string message = e.message;
        if (e.index > nargsGiven_ && message.ends_with("got nil")) message.replace(message.size() - 3, 3, "no value");
        return e.index == 0
                   ? "calling '" + set_.name + "' on bad self (" + message + ")"
                   : "bad argument #" + std::to_string(e.index) + " to '" + Qualified(set_) + "' (" + message + ")";
    }
    std::string ConversionText(const ConversionError& e) const override { return Qualified(set_) + ": " + e.what(); }

private:
    const Overloads& set_;
    int nargsGiven_;
};

// The failure of a bound call, called from inside its catch block.
int Failed(const Overloads& set, int nargsGiven, ErrorBuffer& err) noexcept {
    return CaughtHostException(BoundCallWords(set, nargsGiven), err);
}

// The call through any overload: chooses one by the number of arguments.
[[gnu::noinline]] int InvokeChosen(lua_State* L, const Overloads& set, int top, ErrorBuffer& err) noexcept {
    int nargs = top - (set.method ? 1 : 0);
    try {
        const Invoker* inv = Choose(set, nargs < 0 ? 0 : nargs);
        if (!inv) {
            err.Set(WrongCount(set, nargs).c_str());
            return -1;
        }
        // Missing arguments read as nil (an optional or a callback left out).
        int want = inv->arity - (inv->variadic ? 1 : 0);
        int grow = top < want ? want - top : 0;
        // Every caller runs in a lua_CFunction with no more on the stack than
        // on entry, where Lua leaves LUA_MINSTACK free slots: only more than
        // that needs the (costly) check.
        if (grow + inv->results > LUA_MINSTACK) EnsureStack(L, grow + inv->results);
        if (grow) lua_settop(L, want);
        return inv->Call(L);
    } catch (...) {
        return Failed(set, nargs, err);
    }
}

// The per-call path, inlined into each caller.
[[gnu::always_inline]] inline int Invoke(lua_State* L, const Overloads& set, ErrorBuffer& err) noexcept {
    int top = lua_gettop(L);
    // Most names have one signature and get exactly its arguments: that call
    // needs no choosing, no padding and no stack check (see Overloads::sole).
    if (set.sole && top == set.sole->arity) [[likely]] {
        try {
            return set.sole->Call(L);
        } catch (...) {
            return Failed(set, top - (set.method ? 1 : 0), err);
        }
    }
    return InvokeChosen(L, set, top, err);
}

}  // namespace

int InvokeOverloads(lua_State* L, const Overloads& set, ErrorBuffer& err) noexcept { return Invoke(L, set, err); }

namespace {

// ---- lua_CFunctions of the bound members -------------------------------------

const Overloads& UpOverloads(lua_State* L, int up) {
    return *static_cast<const Overloads*>(lua_touserdata(L, lua_upvalueindex(up)));
}

// Functions and methods: upvalue 1 is the Overloads.
int CallMember(lua_State* L) {
    ErrorBuffer err;
    int n = Invoke(L, UpOverloads(L, 1), err);
    if (n < 0) RaiseError(L, err);
    return n;
}

// The function to install for a function or method: the sole invoker's own
// direct function when it has one, else the general one.
lua_CFunction CallFunctionFor(const Overloads& set) {
    return set.sole && set.sole->direct ? set.sole->direct : CallMember;
}

}  // namespace

int InvokeFromUpvalue(lua_State* L, ErrorBuffer& err) noexcept { return Invoke(L, UpOverloads(L, 1), err); }

int FailedFromUpvalue(lua_State* L, int nargs, ErrorBuffer& err) noexcept {
    return Failed(UpOverloads(L, 1), nargs, err);
}

namespace {

// __call of a class table: (class, args...) -> new object.
int CallConstructor(lua_State* L) {
    lua_remove(L, 1);
    ErrorBuffer err;
    int n = InvokeOverloads(L, UpOverloads(L, 1), err);
    if (n < 0) RaiseError(L, err);
    return n;
}

// Edit distance between two names (insertions, deletions, changes and swaps
// of neighbours cost 2), letters compared without case first, so that a case
// slip costs 1.
int NameDistance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i) * 2;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j) * 2;
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            int cost = a[i - 1] == b[j - 1] ? 0 : lower(a[i - 1]) == lower(b[j - 1]) ? 1 : 2;
            d[i][j] = std::min({d[i - 1][j] + 2, d[i][j - 1] + 2, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 2);
        }
    }
    return d[n][m];
}

// The string keys of the tables at the given stack indices.
void CollectNames(lua_State* L, std::initializer_list<int> tables, std::vector<std::string>& names) {
    for (int t : tables) {
        if (lua_type(L, t) != LUA_TTABLE) continue;
        lua_pushnil(L);
        while (lua_next(L, t)) {
            lua_pop(L, 1);
            if (lua_type(L, -1) == LUA_TSTRING) names.emplace_back(lua_tostring(L, -1));
        }
    }
}

// A read of a member the class does not have (key at index 2). It reads as
// nil, since hotfix scripts probe for members that only newer builds have;
// the first read of each class and member logs a warning with the closest
// name; with --strict the read is a script error saying the same.
// `tables` hold the member names. Leaves nil on the stack, returns 1.
int MissingMember(lua_State* L, const char* className, std::initializer_list<int> tables) {
    if (lua_type(L, 2) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    // The texts live in this block only: the strict error leaves by a Lua
    // error, which would skip their destructors.
    bool raise = false;
    {
        const std::string key = lua_tostring(L, 2);
        std::string text = std::string(className) + " has no member '" + key + "'";
        try {
            std::vector<std::string> names;
            luaL_checkstack(L, 4, nullptr);
            CollectNames(L, tables, names);
            std::string best;
            int bestDistance = 0;
            for (const auto& name : names) {
                int d = NameDistance(key, name);
                if (best.empty() || d < bestDistance || (d == bestDistance && name < best)) {
                    best = name;
                    bestDistance = d;
                }
            }
            // Close enough to be a slip: a case change, or about a third of the letters.
            if (!best.empty() && bestDistance <= std::max<int>(2, static_cast<int>(key.size()) * 2 / 3))
                text += " (did you mean '" + best + "'?)";
        } catch (const std::exception&) {}
        if (RunReport::strict()) {
            luaL_where(L, 1);
            lua_pushlstring(L, text.data(), text.size());
            lua_concat(L, 2);
            raise = true;
        } else {
            Runtime* rt = CoreOf(L)->runtime;
            if (rt && rt->missingWarned.insert(std::string(className) + "." + key).second)
                engine::LogWarning(text + "; the script reads nil (this is said once per member)");
        }
    }
    if (raise) return lua_error(L);
    lua_pushnil(L);
    return 1;
}

// Instance __index: (obj, key). Upvalues: methods, getters, class name.
int InstanceIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNIL) return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(2)) != LUA_TLIGHTUSERDATA) {
        lua_settop(L, 2);
        return MissingMember(L, lua_tostring(L, lua_upvalueindex(3)), {lua_upvalueindex(1), lua_upvalueindex(2)});
    }
    const auto* set = static_cast<const Overloads*>(lua_touserdata(L, -1));
    lua_settop(L, 1);
    ErrorBuffer err;
    int n = InvokeOverloads(L, *set, err);
    if (n < 0) RaiseError(L, err);
    return n;
}

// Instance __newindex: (obj, key, value). Upvalues: setters, class name.
int InstanceNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) {
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : luaL_typename(L, 2);
        return luaL_error(L, "'%s' is not a writable member of %s", key, lua_tostring(L, lua_upvalueindex(2)));
    }
    const auto* set = static_cast<const Overloads*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    lua_remove(L, 2);  // (obj, value)
    ErrorBuffer err;
    int n = InvokeOverloads(L, *set, err);
    if (n < 0) RaiseError(L, err);
    return 0;
}

// Class-table __index: (class, key). Upvalues: static getters, class name.
int StaticIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) {
        lua_settop(L, 2);
        return MissingMember(L, lua_tostring(L, lua_upvalueindex(2)), {1, lua_upvalueindex(1)});
    }
    const auto* set = static_cast<const Overloads*>(lua_touserdata(L, -1));
    lua_settop(L, 0);
    ErrorBuffer err;
    int n = InvokeOverloads(L, *set, err);
    if (n < 0) RaiseError(L, err);
    return n;
}

// Class-table __newindex: (class, key, value). Upvalues: static setters, name.
int StaticNewIndex(lua_State* L) {
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) {
        const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : luaL_typename(L, 2);
        return luaL_error(L, "'%s' is not a writable static member of %s", key, lua_tostring(L, lua_upvalueindex(2)));
    }
    const auto* set = static_cast<const Overloads*>(lua_touserdata(L, -1));
    lua_copy(L, 3, 1);
    lua_settop(L, 1);  // (value)
    ErrorBuffer err;
    int n = InvokeOverloads(L, *set, err);
    if (n < 0) RaiseError(L, err);
    return 0;
}

const char kObjectsKey = 0;  // registry[&kObjectsKey] = address -> userdata (weak values)

// Also reachable by a script calling the metamethod itself: a box is
// finalized once, and stops reading as a box from then on.
int BoxGc(lua_State* L) {
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    if (!box || lua_rawlen(L, 1) != sizeof(ObjectBox) || box->marker != ObjectBoxMarker()) return 0;
    box->marker = 0;
    if (box->kind == ObjectBox::Kind::Handle && box->destroyHandle) box->destroyHandle(box);
    box->~ObjectBox();
    return 0;
}

// Whether the userdata at `index` has a box's metatable, finalized or not:
// for the error path only, the marker answers on the hot one.
bool IsBoxOfOurs(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || luaL_getmetafield(L, index, "__gc") == LUA_TNIL) return false;
    bool ours = lua_tocfunction(L, -1) == BoxGc;
    lua_pop(L, 1);
    return ours;
}

int BoxToString(lua_State* L) {
    auto* box = static_cast<ObjectBox*>(lua_touserdata(L, 1));
    const char* name = lua_tostring(L, lua_upvalueindex(1));
    if (!box || !box->Get()) lua_pushfstring(L, "%s: destroyed", name);
    else lua_pushfstring(L, "%s: %p", name, box->Get());
    return 1;
}

// ---- installation ----------------------------------------------------------

// CS.a.b: the table at a dotted path, made as needed; leaves it on the stack.
// Raw gets and sets: a class table on the path ("a" of "a.b") answers
// __index and __newindex with its static members.
void PushPathTable(lua_State* L, const std::string& dotted) {
    lua_getglobal(L, "CS");
    size_t start = 0;
    while (start <= dotted.size()) {
        size_t dot = dotted.find('.', start);
        std::string part = dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        lua_pushlstring(L, part.data(), part.size());
        if (lua_rawget(L, -2) != LUA_TTABLE) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushlstring(L, part.data(), part.size());
            lua_pushvalue(L, -2);
            lua_rawset(L, -4);
        }
        lua_remove(L, -2);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

// t[name] = top, raw (pops the value).
void RawSetField(lua_State* L, int t, const std::string& name) {
    t = lua_absindex(L, t);
    lua_pushlstring(L, name.data(), name.size());
    lua_insert(L, -2);
    lua_rawset(L, t);
}

int NewRefTable(lua_State* L) {
    lua_newtable(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

void CopyTable(lua_State* L, int fromRef, int toRef) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, toRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, fromRef);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, -5);
    }
    lua_pop(L, 2);
}

Overloads* NewOverloads(Runtime& rt, const ClassInfo& info, const std::string& name, bool method) {
    auto set = std::make_unique<Overloads>();
    set->name = name;
    set->owner = info.name;
    set->method = method;
    Overloads* raw = set.get();
    rt.overloads.push_back(std::move(set));
    return raw;
}

void InstallClass(lua_State* L, Runtime& rt, const Registry& registry, const ClassInfo& info);

void MarkSole(Overloads& set) {
    const Invoker* only = set.list.size() == 1 ? set.list.front() : nullptr;
    set.sole = only && !only->variadic && only->results <= LUA_MINSTACK ? only : nullptr;
}

const InstalledClass* EnsureInstalled(lua_State* L, Runtime& rt, const Registry& registry, std::type_index type) {
    if (const InstalledClass* c = rt.Find(type)) return c;
    if (const ClassInfo* info = registry.Find(type)) {
        InstallClass(L, rt, registry, *info);
        return rt.Find(type);
    }
    return nullptr;
}

// A class's members grouped by name and role, in registration order.
struct MemberGroups {
    using Group = std::map<std::string, Overloads*>;
    Group statics, methods, getters, setters, staticGetters, staticSetters;
    Overloads* constructor = nullptr;
    std::vector<const MemberInfo*> raws, constants;
};

MemberGroups GroupMembers(Runtime& rt, const ClassInfo& info) {
    MemberGroups g;
    auto add = [&](MemberGroups::Group& group, const std::string& name, bool method, const Invoker* inv) {
        Overloads*& slot = group[name];
        if (!slot) slot = NewOverloads(rt, info, name, method);
        slot->list.push_back(inv);
    };
    for (const MemberInfo& m : info.members) {
        switch (m.kind) {
            case MemberKind::Static:
                add(g.statics, m.name, false, m.call.get());
                break;
            case MemberKind::Method:
                add(g.methods, m.name, true, m.call.get());
                break;
            case MemberKind::Property:
                add(g.getters, m.name, true, m.getter.get());
                if (m.setter) add(g.setters, m.name, true, m.setter.get());
                break;
            case MemberKind::StaticProperty:
                add(g.staticGetters, m.name, false, m.getter.get());
                if (m.setter) add(g.staticSetters, m.name, false, m.setter.get());
                break;
            case MemberKind::Constructor:
                if (!g.constructor) {
                    g.constructor = NewOverloads(rt, info, "new", false);
                    g.constructor->constructor = true;
                }
                g.constructor->list.push_back(m.call.get());
                break;
            case MemberKind::Constant:
                g.constants.push_back(&m);
                break;
            case MemberKind::Raw:
                g.raws.push_back(&m);
                break;
        }
    }
    for (auto* group : {&g.statics, &g.methods, &g.getters, &g.setters, &g.staticGetters, &g.staticSetters})
        for (auto& [name, set] : *group) MarkSole(*set);
    if (g.constructor) MarkSole(*g.constructor);
    return g;
}

// Puts each overload set of `group` into the table `tableRef` under its
// name: as a function to call, or as the set itself (getters, setters).
void FillTable(lua_State* L, int tableRef, const MemberGroups::Group& group, bool asFunction) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, tableRef);
    for (const auto& [name, set] : group) {
        lua_pushlightuserdata(L, set);
        if (asFunction) lua_pushcclosure(L, CallFunctionFor(*set), 1);
        lua_setfield(L, -2, name.c_str());
    }
    lua_pop(L, 1);
}

// The metatable of the class's instances; its registry reference.
int MakeInstanceMetatable(lua_State* L, const ClassInfo& info, const InstalledClass& ic) {
    lua_newtable(L);
    lua_pushstring(L, info.name.c_str());
    lua_setfield(L, -2, "__name");
    lua_rawgeti(L, LUA_REGISTRYINDEX, ic.methods);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ic.getters);
    lua_pushstring(L, info.name.c_str());
    lua_pushcclosure(L, InstanceIndex, 3);
    lua_setfield(L, -2, "__index");
    lua_rawgeti(L, LUA_REGISTRYINDEX, ic.setters);
    lua_pushstring(L, info.name.c_str());
    lua_pushcclosure(L, InstanceNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, BoxGc);
    lua_setfield(L, -2, "__gc");
    lua_pushstring(L, info.name.c_str());
    lua_pushcclosure(L, BoxToString, 1);
    lua_setfield(L, -2, "__tostring");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// The class table's raw fields (on top of the stack): static functions, raw
// functions and constants. A constant that fails is left out, with an error.
void FillClassTable(lua_State* L, const ClassInfo& info, const MemberGroups& g) {
    for (const auto& [name, set] : g.statics) {
        lua_pushlightuserdata(L, set);
        lua_pushcclosure(L, CallFunctionFor(*set), 1);
        RawSetField(L, -2, name);
    }
    for (const MemberInfo* m : g.raws) {
        lua_pushcfunction(L, m->raw);
        RawSetField(L, -2, m->name);
    }
    for (const MemberInfo* m : g.constants) {
        int top = lua_gettop(L);
        try {
            EnsureStack(L, m->constant->results);
            m->constant->Call(L);
        } catch (const std::exception& e) {
            lua_settop(L, top);
            engine::LogError("Script constant " + info.name + "." + m->name + " failed: " + e.what());
            continue;
        }
        RawSetField(L, -2, m->name);
    }
}

// The class table's metatable (the table on top of the stack): static
// properties and the constructor.
void SetClassMetatable(lua_State* L, const ClassInfo& info, const MemberGroups& g) {
    int sget = NewRefTable(L), sset = NewRefTable(L);
    FillTable(L, sget, g.staticGetters, false);
    FillTable(L, sset, g.staticSetters, false);
    lua_newtable(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, sget);
    lua_pushstring(L, ("CS." + info.name).c_str());
    lua_pushcclosure(L, StaticIndex, 2);
    lua_setfield(L, -2, "__index");
    lua_rawgeti(L, LUA_REGISTRYINDEX, sset);
    lua_pushstring(L, info.name.c_str());
    lua_pushcclosure(L, StaticNewIndex, 2);
    lua_setfield(L, -2, "__newindex");
    if (g.constructor) {
        lua_pushlightuserdata(L, g.constructor);
        lua_pushcclosure(L, CallConstructor, 1);
        lua_setfield(L, -2, "__call");
    }
    lua_pushstring(L, ("CS." + info.name).c_str());
    lua_setfield(L, -2, "__name");
    lua_setmetatable(L, -2);
    luaL_unref(L, LUA_REGISTRYINDEX, sget);  // kept alive by the closures
    luaL_unref(L, LUA_REGISTRYINDEX, sset);
}

void InstallClass(lua_State* L, Runtime& rt, const Registry& registry, const ClassInfo& info) {
    if (rt.Find(info.type)) return;  // the same class from two registries: first wins
    const InstalledClass* base = nullptr;
    if (info.baseType != std::type_index(typeid(void))) {
        base = EnsureInstalled(L, rt, registry, info.baseType);
        if (!base) engine::LogWarning("Script class " + info.name + " names a base that has no binding; not inherited");
    }

    InstalledClass ic;
    ic.info = &info;
    ic.methods = NewRefTable(L);
    ic.getters = NewRefTable(L);
    ic.setters = NewRefTable(L);
    if (base) {
        CopyTable(L, base->methods, ic.methods);
        CopyTable(L, base->getters, ic.getters);
        CopyTable(L, base->setters, ic.setters);
    }
    const MemberGroups groups = GroupMembers(rt, info);
    FillTable(L, ic.methods, groups.methods, true);
    FillTable(L, ic.getters, groups.getters, false);
    FillTable(L, ic.setters, groups.setters, false);
    ic.metatable = MakeInstanceMetatable(L, info, ic);

    PushPathTable(L, info.name);
    FillClassTable(L, info, groups);
    SetClassMetatable(L, info, groups);
    lua_pop(L, 1);

    rt.classes.emplace(info.type, ic);
}

}  // namespace

void InstallRegistry(lua_State* L, Runtime& rt, const Registry& registry) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectsKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_newtable(L);
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kObjectsKey);
    } else {
        lua_pop(L, 1);
    }
    for (const auto& info : registry.classes()) InstallClass(L, rt, registry, *info);
}

// ---- objects ---------------------------------------------------------------

namespace {

bool IsA(const Runtime& rt, const ClassInfo* cls, std::type_index type) {
    while (cls) {
        if (cls->type == type) return true;
        const InstalledClass* base = rt.Find(cls->baseType);
        cls = base ? base->info : nullptr;
    }
    return false;
}

std::string Demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

std::mutex& TypeNamesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::type_index, std::string>& TypeNames() {
    static std::map<std::type_index, std::string> names;
    return names;
}

}  // namespace

void NoteTypeName(std::type_index type, const std::string& name) {
    std::lock_guard<std::mutex> lock(TypeNamesMutex());
    TypeNames().emplace(type, name);
}

std::string ObjectTypeName(std::type_index type) {
    std::lock_guard<std::mutex> lock(TypeNamesMutex());
    auto it = TypeNames().find(type);
    return it != TypeNames().end() ? it->second : Demangle(type.name());
}

void PushObject(lua_State* L, std::type_index type, void* address, BoxInit init, const void* source) {
    EnvCore* core = CoreOf(L);
    Runtime* rt = core ? core->runtime : nullptr;
    const InstalledClass* cls = rt ? rt->Find(type) : nullptr;
    if (!cls) throw ConversionError("no script binding for host type " + ObjectTypeName(type));
    EnsureStack(L, 4);
    StackGuard guard(L, 1, "PushObject");
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectsKey);
    if (lua_rawgetp(L, -1, address) == LUA_TUSERDATA) {
        auto* box = static_cast<ObjectBox*>(lua_touserdata(L, -1));
        // Same live object, pushed as this class or a class derived from it.
        if (box->marker == ObjectBoxMarker() && box->Get() == address && IsA(*rt, box->cls, type)) {
            lua_remove(L, -2);
            return;
        }
    }
    lua_pop(L, 1);
    void* mem = lua_newuserdatauv(L, sizeof(ObjectBox), 0);
    auto* box = new (mem) ObjectBox();
    box->cls = cls->info;
    lua_rawgeti(L, LUA_REGISTRYINDEX, cls->metatable);
    lua_setmetatable(L, -2);
    try {
        init(*box, source);
    } catch (...) {
        lua_pop(L, 2);
        throw;
    }
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, address);
    lua_remove(L, -2);
}

CheckedObject CheckObject(lua_State* L, int index, std::type_index type) {
#ifndef NDEBUG
    // Checked in debug builds only: every bound method call comes here.
    StackGuard guard(L, 0, "CheckObject");
#endif
    EnvCore* core = CoreOf(L);
    // A box is a full userdata of a box's size starting with the marker: a
    // light userdata has no length, no library here lets scripts write a
    // userdata's bytes, and the marker is secret besides. Two API calls,
    // where asking for the metatable took four and a hash lookup on every
    // bound method call.
    void* ud = lua_touserdata(L, index);
    bool boxSized = ud && lua_rawlen(L, index) == sizeof(ObjectBox);
    if (!boxSized || static_cast<const ObjectBox*>(ud)->marker != ObjectBoxMarker()) [[unlikely]] {
        // A box a script finalized by calling its __gc.
        if (boxSized && static_cast<const ObjectBox*>(ud)->marker == 0 && IsBoxOfOurs(L, index))
            throw ConversionError(TypeNameAt(L, index) + " object has been destroyed");
        ThrowExpected(L, index, ObjectTypeName(type));
    }
    auto* box = static_cast<ObjectBox*>(ud);
    void* object = box->Get();
    if (!object) throw ConversionError(box->cls->name + " object has been destroyed");
    const ClassInfo* cls = box->cls;
    while (cls && cls->type != type) {
        if (!cls->upcast) {
            cls = nullptr;
            break;
        }
        object = cls->upcast(object);
        const InstalledClass* base = core->runtime ? core->runtime->Find(cls->baseType) : nullptr;
        cls = base ? base->info : nullptr;
    }
    if (!cls) throw ConversionError(ObjectTypeName(type) + " expected, got " + box->cls->name);
    return {box, object};
}

}  // namespace script::detail
