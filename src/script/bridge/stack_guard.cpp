/*
 * Compares the Lua stack height at scope exit with the height recorded at construction plus the
 * expected growth.
 */
#include "script/bridge/stack_guard.h"

#include "engine/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace script {

StackGuard::~StackGuard() {
    // A higher exception count than at construction means unwinding: from 3 slots with growth 2,
    // expect 5 normally, 3 then.
    int expected = top_ + (std::uncaught_exceptions() > exceptions_ ? 0 : growth_);
    int now = lua_gettop(L_);
    if (now == expected) return;
    std::string message = std::string("Lua stack discipline broken in ") + where_ + ": expected " +
                          std::to_string(expected) + " slots, found " + std::to_string(now);
#ifndef NDEBUG
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
#else
    engine::LogError(message);
#endif
}

}  // namespace script
