// The one error boundary: see error_boundary.h.
#include "script/bridge/detail/error_boundary.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace script::detail {

void ErrorBuffer::Set(const char* message, bool hasPosition) {
    positioned = hasPosition;
    size_t n = std::strlen(message);
    const size_t cap = sizeof(text) - 1;
    if (n > cap) {
        std::memcpy(text, message, cap - 3);
        std::memcpy(text + cap - 3, "...", 3);
        length = cap;
    } else {
        std::memcpy(text, message, n);
        length = n;
    }
    text[length] = '\0';
}

void RaiseError(lua_State* L, const ErrorBuffer& err) {
    if (!err.positioned) {
        luaL_where(L, 1);
        lua_pushlstring(L, err.text, err.length);
        lua_concat(L, 2);
    } else {
        lua_pushlstring(L, err.text, err.length);
    }
    lua_error(L);
    std::abort();  // not reached: lua_error does not return
}

int CaughtHostException(const CallWords& words, ErrorBuffer& err) noexcept {
    try {
        throw;
    } catch (const BadArgument& e) {
        err.Set(words.BadArgumentText(e).c_str());
    } catch (const ConversionError& e) {
        err.Set(words.ConversionText(e).c_str());
    } catch (const LuaError& e) {
        err.Set(e.what(), true);
    } catch (const std::exception& e) {
        err.Set(e.what());
    } catch (...) {
        err.Set("unknown host exception");
    }
    return -1;
}

}  // namespace script::detail
