// The part of an environment that outlives it: every reference held by the
// host (callbacks, tables, interface bridges) keeps this block, so a late
// call can see that the environment is gone instead of touching a closed
// state; an EnvHandle knows it weakly. Only the environment's owner thread
// ever touches the lua_State.
#pragma once

#include "script/bridge/detail/state_alloc.h"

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

struct Runtime;  // classes, overload sets: bridge-internal (runtime.h)

struct EnvCore {
    lua_State* L = nullptr;           // null once disposed
    std::atomic<bool> closed{false};  // set before the state closes
    LuaEnv* env = nullptr;            // null once disposed
    std::string name;                 // for log lines
    std::thread::id owner = std::this_thread::get_id();

    // Registry slots released by references that died on another thread;
    // freed by the owner on its next Tick or call.
    std::mutex pendingMutex;
    std::vector<int> pendingUnrefs;
    std::atomic<bool> hasPending{false};

    Runtime* runtime = nullptr;   // owned; freed after the state closes
    StateAllocCount allocCount;   // the state's allocator's, when it has ours
    std::weak_ptr<EnvCore> self;  // what references keep

    // Calls into the state in progress. Disposing from inside one (a host
    // function the script called tears the environment down) only marks it
    // closed; the state closes when the outermost call returns.
    int callDepth = 0;
    bool closePending = false;
    // Held while a close waits for the outermost call: the LuaEnv (and with
    // it the last owner of this block) may be destroyed before it returns.
    std::shared_ptr<EnvCore> keepAlive;

    bool OnOwnerThread() const { return std::this_thread::get_id() == owner; }
    void ReleaseRef(int ref);  // any thread
    void DrainPending();       // owner thread, state open
};

// Closes the state now (owner thread, no call in progress).
void CloseState(EnvCore& core);

// Brackets a call into the state (see callDepth).
class CallScope {
public:
    explicit CallScope(EnvCore& core) : core_(core) { ++core_.callDepth; }
    ~CallScope() {
        if (--core_.callDepth == 0 && core_.closePending) CloseState(core_);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    EnvCore& core_;
};

}  // namespace detail
}  // namespace script
