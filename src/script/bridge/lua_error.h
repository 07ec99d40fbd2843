// The host side of a script failure: a Lua error (a script error, a missing
// script function, an argument the bridge could not convert) seen from C++.
// what() is the script's message; the traceback is kept apart for the log.
#pragma once

#include <stdexcept>

#include "engine/log.h"
#include <string>

namespace script {

class LuaError : public std::runtime_error {
public:
    explicit LuaError(const std::string& message, std::string traceback = {})
        : std::runtime_error(message), message_(message), traceback_(std::move(traceback)) {}

    // The whole message, NUL bytes and all (what() ends at the first one).
    const std::string& message() const { return message_; }

    // "stack traceback:\n\t..." as Lua writes it; empty when none was taken
    // (errors raised by the host itself, such as "no such function Update").
    const std::string& traceback() const { return traceback_; }

private:
    std::string message_;
    std::string traceback_;
};

// A script error that was logged where it happened (a failing script
// callback); it travels on as the LuaError it was, marked so that the player
// loop does not log it again.
class LoggedLuaError : public LuaError, public engine::AlreadyLogged {
public:
    explicit LoggedLuaError(const LuaError& error) : LuaError(error) {}
};

// A script value that could not be converted to the host type asked for.
// Inside a bound call it becomes "bad argument #N to 'Name' (...)".
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace script
