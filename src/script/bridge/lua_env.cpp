// Environment life: creation (standard libraries, classes under CS, the host
// searcher), running text, housekeeping and disposal.
#include "script/bridge/lua_env.h"

#include "engine/log.h"
#include "script/bridge/detail/env_core.h"
#include "script/bridge/detail/runtime.h"
#include "script/bridge/detail/state_alloc.h"
#include "script/bridge/env_observer.h"
#include "script/bridge/registration.h"

#include <signal.h>

#include <atomic>
#include <cstring>
#include <exception>

namespace script {

namespace detail {

void EnvCore::ReleaseRef(int ref) {
    if (ref == LUA_NOREF || ref == LUA_REFNIL || closed.load(std::memory_order_acquire)) return;
    if (OnOwnerThread()) {
        if (L) luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return;
    }
    std::lock_guard<std::mutex> lock(pendingMutex);
    pendingUnrefs.push_back(ref);
    hasPending.store(true, std::memory_order_release);
}

void EnvCore::DrainPending() {
    if (!hasPending.load(std::memory_order_acquire) || !L) return;
    std::vector<int> refs;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        refs.swap(pendingUnrefs);
        hasPending.store(false, std::memory_order_release);
    }
    for (int ref : refs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void CloseState(EnvCore& core) {
    lua_State* L = core.L;
    if (!L) return;
    // Released when this returns, which may free the core itself.
    std::shared_ptr<EnvCore> keep = std::move(core.keepAlive);
    core.closePending = false;
    lua_close(L);  // finalizer errors become warnings, logged
    core.L = nullptr;
    {
        std::lock_guard<std::mutex> lock(core.pendingMutex);
        core.pendingUnrefs.clear();
    }
    delete core.runtime;
    core.runtime = nullptr;
}

namespace {

// Lua's warn() and warnings from finalizers during close go to the log.
void WarnToLog(void* ud, const char* message, int tocont) {
    auto* core = static_cast<EnvCore*>(ud);
    if (!core->runtime) return;
    try {
        Runtime& rt = *core->runtime;
        // Control messages, as Lua's own warning function reads them: a
        // message in one piece starting with '@'; "@off" and "@on" switch
        // warnings, other control messages are ignored.
        if (rt.pendingWarning.empty() && !tocont && message[0] == '@') {
            if (std::strcmp(message, "@off") == 0) rt.warningsOff = true;
            else if (std::strcmp(message, "@on") == 0) rt.warningsOff = false;
            return;
        }
        rt.pendingWarning += message;
        if (tocont) return;
        std::string text;
        text.swap(rt.pendingWarning);
        if (!rt.warningsOff) engine::LogWarning("Lua warning: " + text);
    } catch (...) {}
}

int Panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    engine::LogError(std::string("Lua panic (error outside any protected call): ") +
                     (message ? message : "(no message)"));
    return 0;  // Lua aborts
}

// package.searchers entry: the host loaders, in order. Upvalue 1: the
// environment's runtime. Returns the loaded chunk and the module name, or a
// "not found" text (require puts each searcher's text on a line of its own).
// A loader's bytes may be source or precompiled: they come from the code
// archive, which is trusted once opened (and verified, where a key is set).
int SearchHostLoaders(lua_State* L, const Runtime& rt, ErrorBuffer& err) noexcept {
    try {
        size_t n = 0;
        const char* raw = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &n) : nullptr;
        if (!raw) {
            err.Set("module name expected");
            return -1;
        }
        std::string name(raw, n);
        std::string misses;
        for (std::size_t i = 0; i < rt.loaders.size(); ++i) {
            std::string asked = name;
            std::optional<std::string> bytes = rt.loaders[i](asked);
            if (!bytes) {
                std::string miss =
                    i < rt.loaderMisses.size() && rt.loaderMisses[i] ? rt.loaderMisses[i](name) : std::string();
                if (miss.empty()) miss = "no host loader has '" + name + "'";
                if (!misses.empty()) misses += "\n\t";
                misses += miss;
                continue;
            }
            std::string chunk = "@" + asked;
            int status = luaL_loadbufferx(L, bytes->data(), bytes->size(), chunk.c_str(), "bt");
            if (status != LUA_OK) {
                std::string message = "error loading module '" + name + "' from the host loader:\n\t";
                const char* why = lua_tostring(L, -1);
                message += why ? why : "(no message)";
                lua_pop(L, 1);
                err.Set(message.c_str(), true);
                return -1;
            }
            lua_pushlstring(L, asked.data(), asked.size());
            return 2;
        }
        if (misses.empty()) misses = "no host loader has '" + name + "'";
        lua_pushlstring(L, misses.data(), misses.size());
        return 1;
    } catch (const std::exception& e) {
        err.Set((std::string("host loader failed: ") + e.what()).c_str());
    } catch (...) {
        err.Set("host loader failed");
    }
    return -1;
}

int HostSearcher(lua_State* L) {
    auto* rt = static_cast<const Runtime*>(lua_touserdata(L, lua_upvalueindex(1)));
    ErrorBuffer err;
    int n = SearchHostLoaders(L, *rt, err);
    if (n < 0) RaiseError(L, err);
    return n;
}

// Puts the host searcher right after package.preload's. Lua's own searchers
// (package.path, package.cpath) stay only when asked for: on a device they
// find nothing, so a module they find here is a bug that only fails there.
void InstallSearcher(lua_State* L, const Runtime* rt, bool keepFileSearchers) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "searchers");
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, -1));
    if (keepFileSearchers) {
        for (lua_Integer i = n; i >= 2; --i) {
            lua_rawgeti(L, -1, i);
            lua_rawseti(L, -2, i + 1);
        }
    } else {
        for (lua_Integer i = n; i >= 3; --i) {
            lua_pushnil(L);
            lua_rawseti(L, -2, i);
        }
        // The C searcher's own door: a script could still load any shared
        // library by path. It answers as a Lua built without them does.
        lua_pushcfunction(L, [](lua_State* L) -> int {
            luaL_pushfail(L);
            lua_pushliteral(L, "package.loadlib is closed to the game's scripts (--system-lua-modules opens it)");
            lua_pushliteral(L, "absent");
            return 3;
        });
        lua_setfield(L, -3, "loadlib");
    }
    lua_pushlightuserdata(L, const_cast<Runtime*>(rt));
    lua_pushcclosure(L, HostSearcher, 1);
    lua_rawseti(L, -2, 2);
    lua_pop(L, 2);
}

// Upvalue 1: Lua's own io.popen or os.execute. The host blocks SIGINT,
// SIGTERM and SIGHUP in its threads to read them in one place, and a program
// started with that mask would ignore them; it starts with none blocked. A
// signal that arrives meanwhile goes to the host's handler, if it has one.
int WithDefaultSignalMask(lua_State* L) {
    sigset_t none, saved;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, &saved);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (status != LUA_OK) return lua_error(L);
    return lua_gettop(L);
}

void StartProgramsWithDefaultSignalMask(lua_State* L) {
    for (auto [lib, name] : {std::pair{"io", "popen"}, std::pair{"os", "execute"}}) {
        lua_getglobal(L, lib);
        if (lua_getfield(L, -1, name) == LUA_TFUNCTION) {
            lua_pushcclosure(L, WithDefaultSignalMask, 1);
            lua_setfield(L, -2, name);
        } else {
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
}

}  // namespace
}  // namespace detail

namespace {
std::atomic<bool> g_fileSearchersDefault{false};
}  // namespace

// ---- EnvHandle ------------------------------------------------------------

bool EnvHandle::alive() const {
    auto core = core_.lock();
    return core && !core->closed.load(std::memory_order_acquire);
}

LuaEnv* EnvHandle::get() const {
    auto core = core_.lock();
    if (!core || core->closed.load(std::memory_order_acquire) || !core->OnOwnerThread()) return nullptr;
    return core->env;
}

// ---- LuaEnv ---------------------------------------------------------------

LuaEnv::LuaEnv(LuaEnvOptions options) : core_(std::make_shared<detail::EnvCore>()) {
    core_->name = options.name;
    core_->self = core_;
    lua_State* L = options.alloc ? lua_newstate(options.alloc, options.allocData)
                                 : lua_newstate(detail::StateAlloc, &core_->allocCount);
    if (!L) throw LuaError("cannot create a Lua state (out of memory)");
    core_->L = L;
    core_->env = this;
    core_->runtime = new detail::Runtime();
    *static_cast<detail::EnvCore**>(lua_getextraspace(L)) = core_.get();
    lua_atpanic(L, detail::Panic);
    lua_setwarnf(L, detail::WarnToLog, core_.get());
    luaL_openlibs(L);
    detail::StartProgramsWithDefaultSignalMask(L);
    detail::InstallSearcher(L, core_->runtime, options.fileSearchers.value_or(g_fileSearchersDefault.load()));
    lua_newtable(L);
    lua_setglobal(L, "CS");
    try {
        InstallClasses(options.registry ? *options.registry : Registry::Global());
    } catch (...) {
        // A failing registration must not leak the state.
        Dispose();
        throw;
    }
    detail::NotifyEnvOpened(*this);
}

LuaEnv::~LuaEnv() { Dispose(); }

lua_State* LuaEnv::CheckedState() const {
    if (!core_->L || core_->closed.load(std::memory_order_acquire))
        throw LuaError("script environment '" + core_->name + "' has been disposed");
    if (!core_->OnOwnerThread())
        throw LuaError("script environment '" + core_->name + "' used from a thread other than its own");
    core_->DrainPending();
    return core_->L;
}

void LuaEnv::AddLoader(Loader loader, MissText miss) {
    CheckedState();
    // The searcher holds a pointer to the runtime, so growing these is fine.
    core_->runtime->loaders.push_back(std::move(loader));
    core_->runtime->loaderMisses.resize(core_->runtime->loaders.size());
    core_->runtime->loaderMisses.back() = std::move(miss);
}

void LuaEnv::SetFileSearchersDefault(bool keep) { g_fileSearchersDefault = keep; }

void LuaEnv::AddBuiltin(std::string_view name, lua_CFunction opener) {
    lua_State* L = CheckedState();
    detail::EnsureStack(L, 3);
    StackGuard guard(L, 0, "LuaEnv::AddBuiltin");
    // package.preload by way of the registry: a script may have replaced the
    // global "package", and indexing a non-table here would raise outside
    // any protected call.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_pushlstring(L, name.data(), name.size());
    lua_pushcfunction(L, opener);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

std::vector<LuaRef> LuaEnv::DoString(std::string_view text, std::string_view chunkName) {
    lua_State* L = CheckedState();
    detail::EnsureStack(L, 3);
    int base = lua_gettop(L);
    int handler = detail::PushMessageHandler(L);
    std::string chunk(chunkName);
    int status = luaL_loadbufferx(L, text.data(), text.size(), chunk.c_str(), "t");
    if (status != LUA_OK) {
        size_t n = 0;
        const char* m = lua_tolstring(L, -1, &n);
        std::string message = m ? std::string(m, n) : "syntax error";
        lua_settop(L, base);
        throw LuaError(message);
    }
    detail::CallScope scope(*core_);
    status = lua_pcall(L, 0, LUA_MULTRET, handler);
    if (status != LUA_OK) detail::ThrowCallError(L, handler, status);
    std::vector<LuaRef> results;
    int top = lua_gettop(L);
    results.reserve(static_cast<size_t>(top - handler));
    try {
        for (int i = handler + 1; i <= top; ++i) results.emplace_back(L, i);
    } catch (...) {
        lua_settop(L, base);
        throw;
    }
    lua_settop(L, base);
    return results;
}

LuaTable LuaEnv::NewTable() {
    lua_State* L = CheckedState();
    detail::EnsureStack(L, 1);
    StackGuard guard(L, 0, "LuaEnv::NewTable");
    lua_newtable(L);
    LuaTable t(L, -1);
    lua_pop(L, 1);
    return t;
}

void LuaEnv::Tick() {
    if (disposed() || !core_->OnOwnerThread()) return;
    core_->DrainPending();
    // Finalizers run script code, which may dispose the environment.
    detail::CallScope scope(*core_);
    lua_gc(core_->L, LUA_GCSTEP, 0);
}

void LuaEnv::Dispose() {
    if (!core_->L || core_->closed.load(std::memory_order_acquire)) return;
    detail::NotifyEnvClosing(*this);
    // Mark first: references released while the state closes (finalizers
    // dropping callbacks) must not touch it, and late calls see it gone.
    core_->closed.store(true, std::memory_order_release);
    core_->env = nullptr;
    if (core_->callDepth > 0) {
        core_->closePending = true;
        core_->keepAlive = core_;
        return;
    }
    detail::CloseState(*core_);
}

bool LuaEnv::disposed() const { return core_->closed.load(std::memory_order_acquire); }

EnvHandle LuaEnv::handle() const { return EnvHandle(core_); }

const std::string& LuaEnv::name() const { return core_->name; }

lua_State* LuaEnv::state() const { return disposed() ? nullptr : core_->L; }

LuaEnv* LuaEnv::FromState(lua_State* L) {
    if (!L) return nullptr;
    detail::EnvCore* core = detail::CoreOf(L);
    return core ? core->env : nullptr;
}

void LuaEnv::InstallClasses(const Registry& registry) {
    lua_State* L = CheckedState();
    StackGuard guard(L, 0, "LuaEnv::InstallClasses");
    detail::InstallRegistry(L, *core_->runtime, registry);
}

std::size_t LuaEnv::MemoryInUse() const {
    if (disposed()) return 0;
    return static_cast<std::size_t>(lua_gc(core_->L, LUA_GCCOUNT)) * 1024u +
           static_cast<std::size_t>(lua_gc(core_->L, LUA_GCCOUNTB));
}

}  // namespace script
