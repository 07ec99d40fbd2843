// A stack-discipline check for code that speaks the Lua C API: on scope exit
// the stack must have grown by exactly `expectedGrowth` slots. In debug
// builds a mismatch aborts with the place; in release builds it is logged.
// The guard is trivially destructible in spirit: it never raises a Lua error.
#pragma once

#include <lua.hpp>

namespace script {

class StackGuard {
public:
    StackGuard(lua_State* L, int expectedGrowth, const char* where)
        : L_(L), top_(lua_gettop(L)), growth_(expectedGrowth), where_(where) {}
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
    const char* where_;
};

}  // namespace script
