// Bridge-internal: what an environment knows of its installed classes. The
// error boundary its lua_CFunctions go through is error_boundary.h.
#pragma once

#include "script/bridge/detail/env_core.h"
#include "script/bridge/registration.h"

#include <lua.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace script::detail {

// One callable name: its overloads, in registration order.
struct Overloads {
    std::string name;     // "CombinePath"
    std::string owner;    // "UnityHelper", for messages
    bool method = false;  // self at stack index 1
    bool constructor = false;
    std::vector<const Invoker*> list;
    // The one signature, when there is just one, not variadic, and pushing
    // no more results than Lua leaves room for: a call with exactly its
    // arguments runs it straight away.
    const Invoker* sole = nullptr;
};

struct InstalledClass {
    const ClassInfo* info = nullptr;
    int metatable = LUA_NOREF;  // instances' metatable (registry slot)
    int methods = LUA_NOREF;    // name -> function
    int getters = LUA_NOREF;    // name -> lightuserdata Overloads*
    int setters = LUA_NOREF;
};

struct Runtime {
    std::unordered_map<std::type_index, InstalledClass> classes;
    std::vector<std::unique_ptr<Overloads>> overloads;
    std::string pendingWarning;  // a warning arriving in pieces (lua_WarnFunction)
    // The host searcher's loaders (LuaEnv::AddLoader). Here, not in the
    // LuaEnv, so they last as long as the state even when the LuaEnv object
    // is destroyed by a call still running in it.
    std::vector<std::function<std::optional<std::string>(std::string&)>> loaders;
    // Per loader: what it says when it does not have a module (may be empty).
    std::vector<std::function<std::string(const std::string&)>> loaderMisses;
    bool warningsOff = false;             // warn("@off") until warn("@on"), as Lua's own
    std::set<std::string> missingWarned;  // "Class.member" read and warned about once

    const InstalledClass* Find(std::type_index type) const {
        auto it = classes.find(type);
        return it == classes.end() ? nullptr : &it->second;
    }
};

// The environment's core, from any of its threads (coroutines).
inline EnvCore* CoreOf(lua_State* L) { return *static_cast<EnvCore**>(lua_getextraspace(L)); }

// Runs the overload of `set` that fits the arguments on the stack; returns
// the number of results, or -1 with `err` filled. Never throws.
// (ErrorBuffer and RaiseError are declared in error_boundary.h.)
int InvokeOverloads(lua_State* L, const Overloads& set, ErrorBuffer& err) noexcept;

// Installs `registry`'s classes under CS (owner thread, at creation).
void InstallRegistry(lua_State* L, Runtime& runtime, const Registry& registry);

// The type-name map behind ObjectTypeName, filled as classes register.
void NoteTypeName(std::type_index type, const std::string& name);

}  // namespace script::detail
