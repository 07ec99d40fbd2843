#include "script/bridge/env_observer.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace script {

namespace {

// Read on every environment's opening and every script error: a copy made
// when the list changes, so a notification never sees it half-changed.
std::vector<EnvObserver*>& Observers() {
    static std::vector<EnvObserver*> observers;
    return observers;
}
std::atomic<bool> g_any{false};

template <typename F>
void Each(F&& f) {
    if (!g_any.load(std::memory_order_acquire)) return;
    const std::vector<EnvObserver*> copy = Observers();
    // Called from inside Lua (the message handler): nothing may escape.
    for (EnvObserver* o : copy) try {
            f(*o);
        } catch (...) {}
}

}  // namespace

void AddEnvObserver(EnvObserver* observer) {
    auto& list = Observers();
    if (std::find(list.begin(), list.end(), observer) == list.end()) list.push_back(observer);
    g_any.store(!list.empty(), std::memory_order_release);
}

void RemoveEnvObserver(EnvObserver* observer) {
    auto& list = Observers();
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    g_any.store(!list.empty(), std::memory_order_release);
}

namespace detail {

void NotifyEnvOpened(LuaEnv& env) {
    Each([&](EnvObserver& o) { o.EnvOpened(env); });
}
void NotifyEnvClosing(LuaEnv& env) {
    Each([&](EnvObserver& o) { o.EnvClosing(env); });
}
void NotifyErrorReachingHost(lua_State* L) {
    Each([&](EnvObserver& o) { o.ErrorReachingHost(L); });
}
void NotifyThreadResuming(lua_State* co) {
    Each([&](EnvObserver& o) { o.ThreadResuming(co); });
}

}  // namespace detail
}  // namespace script
