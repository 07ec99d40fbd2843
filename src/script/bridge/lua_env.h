// A script environment: one independent Lua 5.4 state with the standard
// libraries and the host classes under the global table "CS". Used from the
// thread that created it (the main thread) only; references into it
// (LuaRef, LuaFunction, callbacks) may be released from any thread.
//
//   script::LuaEnv env;                           // every registered class
//   env.AddLoader([&](std::string& name) -> std::optional<std::string> {...});
//   env.AddBuiltin("protobuf.c", luaopen_protobuf_c);
//   env.SetGlobal("hotfixAppName", std::string("Hotfix"));
//   env.DoString("require 'Hotfix.LuaHotfixMain'", "chunk");
//   auto manager = env.GetGlobal<std::optional<script::LuaTable>>("hotfixManager");
//   env.Tick();                                   // about once per second
//   env.Dispose();                                // or let it go out of scope
#pragma once

#include "script/bridge/convert.h"
#include "script/bridge/lua_error.h"
#include "script/bridge/lua_ref.h"

#include <lua.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace script {

class Registry;
namespace detail {
struct EnvCore;
}

// Knows an environment without keeping it: alive() turns false at Dispose.
class EnvHandle {
public:
    EnvHandle() = default;
    bool alive() const;
    // The environment, or null once it is disposed (owner thread only).
    class LuaEnv* get() const;

private:
    friend class LuaEnv;
    explicit EnvHandle(std::weak_ptr<detail::EnvCore> core) : core_(std::move(core)) {}
    std::weak_ptr<detail::EnvCore> core_;
};

struct LuaEnvOptions {
    // Classes to install under "CS"; null means Registry::Global() (every
    // binding of every subsystem).
    const Registry* registry = nullptr;
    // A custom allocator for the state (benchmarks count allocations with
    // one); null means the standard realloc/free allocator.
    lua_Alloc alloc = nullptr;
    void* allocData = nullptr;
    // Named in log lines ("hotfix", "main").
    std::string name = "lua";
    // Keep Lua's own searchers (package.path and package.cpath: modules from
    // the working directory, LUA_PATH, native libraries) after the host
    // loaders; unset: LuaEnv::SetFileSearchersDefault (off unless a host
    // opts in).
    std::optional<bool> fileSearchers;
};

class LuaEnv {
public:
    explicit LuaEnv(LuaEnvOptions options = {});
    ~LuaEnv();
    LuaEnv(const LuaEnv&) = delete;
    LuaEnv& operator=(const LuaEnv&) = delete;

    // A module loader: receives the module name (it may rewrite it, which
    // names the chunk) and returns the module's source or precompiled bytes,
    // or nothing to let the next searcher try. Loaders run after
    // package.preload, in the order they were added (and before Lua's own
    // searchers, when those are kept). `miss`, when given, says in one line
    // where the loader looked, for require's "module not found" message.
    using Loader = std::function<std::optional<std::string>(std::string& moduleName)>;
    using MissText = std::function<std::string(const std::string& moduleName)>;
    void AddLoader(Loader loader, MissText miss = {});

    // Whether environments created from now on keep Lua's own searchers
    // (LuaEnvOptions::fileSearchers); off by default. Any thread.
    static void SetFileSearchersDefault(bool keep);

    // Makes `require(name)` open the module with `opener` (package.preload).
    void AddBuiltin(std::string_view name, lua_CFunction opener);

    // Runs `text` as a chunk named `chunkName` in the global environment and
    // returns its results. A syntax or run-time error throws LuaError with
    // the script's message (traceback kept in LuaError::traceback()).
    std::vector<LuaRef> DoString(std::string_view text, std::string_view chunkName = "chunk");

    // Runs `text` and converts its first result to T.
    template <typename T>
    T Eval(std::string_view text, std::string_view chunkName = "chunk");

    // Globals, converted with Convert<T> (host objects, texts, tables,
    // callbacks, numbers ...). GetGlobal of a missing global gives what
    // Convert<T> makes of nil (nullopt for std::optional).
    template <typename T>
    void SetGlobal(std::string_view name, const T& value);
    template <typename T>
    T GetGlobal(std::string_view name);

    // A new empty table, to fill with LuaTable::Set.
    LuaTable NewTable();

    // Housekeeping: an incremental garbage-collection step and the release
    // of references dropped on other threads.
    void Tick();

    // Closes the state. Every reference into it turns inert; the handle turns
    // not alive. Idempotent; never throws (a __gc error is logged).
    void Dispose();
    bool disposed() const;

    EnvHandle handle() const;
    const std::string& name() const;

    // The raw state for code that speaks the Lua C API itself (module
    // openers, benchmarks); null once disposed.
    lua_State* state() const;

    // The environment owning a state (also from a coroutine of it), or null.
    static LuaEnv* FromState(lua_State* L);

    // Installs the classes of another registry under "CS" (tests and
    // benchmarks add local classes this way).
    void InstallClasses(const Registry& registry);

    // Bytes in use by the state.
    std::size_t MemoryInUse() const;

private:
    lua_State* CheckedState() const;
    std::shared_ptr<detail::EnvCore> core_;
};

template <typename T>
T LuaEnv::Eval(std::string_view text, std::string_view chunkName) {
    std::vector<LuaRef> results = DoString(text, chunkName);
    if (results.empty()) {
        lua_State* L = CheckedState();
        lua_pushnil(L);
        return detail::TakeTop<T>(L);
    }
    return results.front().As<T>();
}

template <typename T>
void LuaEnv::SetGlobal(std::string_view name, const T& value) {
    lua_State* L = CheckedState();
    detail::EnsureStack(L, 2);
    StackGuard guard(L, 0, "LuaEnv::SetGlobal");
    Convert<Bare<T>>::Push(L, value);
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_rotate(L, -3, -1);  // table, key, value
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

template <typename T>
T LuaEnv::GetGlobal(std::string_view name) {
    lua_State* L = CheckedState();
    detail::EnsureStack(L, 2);
    StackGuard guard(L, 0, "LuaEnv::GetGlobal");
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    lua_remove(L, -2);
    return detail::TakeTop<T>(L);
}

}  // namespace script
