// Null-safe invocation of callbacks: the layer's convention is that a missing
// callback is skipped, and a missing function yields its result type's default.
#pragma once

#include "base/action.h"

#include <utility>

namespace Util {

class Helper {
public:
    Helper() = delete;

    template <typename... Args, typename... Given>
    static void InvokeAction(const Action<Args...>& action, Given&&... args) {
        if (action) action(std::forward<Given>(args)...);
    }

    template <typename R, typename... Args, typename... Given>
    static R InvokeFunc(const std::function<R(Args...)>& func, Given&&... args) {
        if (func) return func(std::forward<Given>(args)...);
        return R{};
    }
};

}  // namespace Util
