// The one error boundary between host code and Lua. Every lua_CFunction the
// bridge installs does its C++ work in a noexcept helper that catches
// everything and, through CaughtHostException, writes the message into an
// ErrorBuffer (plain chars in the lua_CFunction's own frame). Only after that
// helper has returned, with no C++ object alive, does the lua_CFunction raise
// the Lua error with RaiseError (a longjmp in the C build of Lua). So no
// exception reaches Lua's C code and no longjmp skips a destructor.
#pragma once

#include "script/bridge/lua_error.h"

#include <lua.hpp>

#include <cstddef>
#include <string>

namespace script::detail {

// A failed call's message, in plain chars in the bound lua_CFunction's own
// frame, so that nothing needs destroying when the Lua error is raised.
struct ErrorBuffer {
    char text[2048];
    std::size_t length = 0;
    bool positioned = false;  // already carries "chunk:line:" (a script error)

    void Set(const char* message, bool hasPosition = false);
};

// Raises `err` as a Lua error ("where: message" unless positioned).
[[noreturn]] void RaiseError(lua_State* L, const ErrorBuffer& err);

// An argument that did not convert: `index` counts script arguments from 1
// (self not counted; 0 is self).
struct BadArgument {
    int index;
    std::string message;
};

// How a failed call words the two failures that depend on what was called (a
// bound member names itself, a host callback says so); every other failure
// reads the same wherever it happens.
class CallWords {
public:
    virtual std::string BadArgumentText(const BadArgument& e) const = 0;
    virtual std::string ConversionText(const ConversionError& e) const = 0;

protected:
    ~CallWords() = default;
};

// Called inside a catch block: writes the message of the exception in flight
// into `err` (a script error keeps its position, anything that is not a
// std::exception is "unknown host exception") and returns -1.
int CaughtHostException(const CallWords& words, ErrorBuffer& err) noexcept;

}  // namespace script::detail
