// The part of an environment that outlives it: every reference held by the
// host (callbacks, tables, interface bridges) points here weakly, so a late
// call can see that the environment is gone instead of touching a closed
// state. Only the environment's owner thread ever touches the lua_State.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct lua_State;

namespace script {
class LuaEnv;
namespace detail {

struct EnvCore {
    lua_State* L = nullptr;                 // null once disposed
    LuaEnv* env = nullptr;                  // null once disposed
    std::string name;                       // for log lines
    std::thread::id owner = std::this_thread::get_id();

    // Registry slots released by references that died on another thread;
    // freed by the owner on its next Tick or call.
    std::mutex pendingMutex;
    std::vector<int> pendingUnrefs;
    std::atomic<bool> hasPending{false};

    bool OnOwnerThread() const { return std::this_thread::get_id() == owner; }
    void ReleaseRef(int ref);               // any thread
    void DrainPending();                    // owner thread, state open
};

}  // namespace detail
}  // namespace script
