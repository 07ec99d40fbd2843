// A stack-discipline check for code that speaks the Lua C API: on scope exit
// the stack must have grown by exactly `expectedGrowth` slots, or by none
// when the scope is left by an exception (every helper restores the stack
// before it throws). A mismatch aborts with the place in debug builds and is
// logged in release builds.
//
// Only for host-side frames: never put one in a lua_CFunction's own frame,
// where a Lua error would longjmp over its destructor.
#pragma once

#include <lua.hpp>

#include <exception>

namespace script {

class StackGuard {
public:
    StackGuard(lua_State* L, int expectedGrowth, const char* where)
        : L_(L), top_(lua_gettop(L)), growth_(expectedGrowth), exceptions_(std::uncaught_exceptions()), where_(where) {}
    ~StackGuard();
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

    // Changes the expected growth (a function that returns a varying count).
    void Expect(int growth) { growth_ = growth; }
    // Resets the stack to the start plus the expected growth (error paths).
    void Restore() { lua_settop(L_, top_ + growth_); }

private:
    lua_State* L_;
    int top_;
    int growth_;
    int exceptions_;
    const char* where_;
};

}  // namespace script
