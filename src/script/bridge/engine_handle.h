// Engine scene objects in script values: an engine::Handle<T> of a class with
// a binding converts like any host object, and a call on an object that has
// been destroyed fails as a Lua error ("... object has been destroyed")
// instead of touching freed memory.
#pragma once

#include "engine/handle.h"
#include "script/bridge/convert.h"

namespace script {

template <typename T>
struct HandleTraits<engine::Handle<T>> {
    using Object = T;
    static T* Get(const engine::Handle<T>& h) { return h.get(); }
};

}  // namespace script
