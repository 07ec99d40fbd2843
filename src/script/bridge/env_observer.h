// Tools that watch every script environment of the process (the debugger,
// the profiler, the frame statistics) are told here when one opens, when it
// is about to close, and when a script error is about to reach the host,
// while the erring frames are still on the stack. With no observer, all this
// costs one load of an empty list; nothing is installed in the states.
// Observers are added and removed on the main thread, between frames.
#pragma once

struct lua_State;

namespace script {

class LuaEnv;

class EnvObserver {
public:
    virtual ~EnvObserver() = default;
    // After the environment is fully made, before any script runs in it.
    virtual void EnvOpened(LuaEnv& env) {}
    // Before its state closes (the state is still usable).
    virtual void EnvClosing(LuaEnv& env) {}
    // A script error is on its way to the host: the bridge's message handler
    // runs in `L` with the error value at stack index 1, and level 1 is the
    // function that raised. The observer must leave the stack as it found it.
    virtual void ErrorReachingHost(lua_State* L) {}
    // The host is about to resume coroutine `co` from C++ (a script's
    // coroutine run as a host task); Lua's own coroutine.resume is not told.
    virtual void ThreadResuming(lua_State* co) {}
};

void AddEnvObserver(EnvObserver* observer);
void RemoveEnvObserver(EnvObserver* observer);

namespace detail {
void NotifyEnvOpened(LuaEnv& env);
void NotifyEnvClosing(LuaEnv& env);
void NotifyErrorReachingHost(lua_State* L);
void NotifyThreadResuming(lua_State* co);
}  // namespace detail

}  // namespace script
