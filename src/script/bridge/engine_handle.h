// Engine scene objects in script values: an engine::Handle<T> of a class with
// a binding converts like any host object, and a call on an object that has
// been destroyed fails as a Lua error ("... object has been destroyed")
// instead of touching freed memory. (The conversions themselves live with
// the other object conversions, so they apply wherever convert.h is seen.)
#pragma once

#include "engine/handle.h"
#include "script/bridge/convert.h"
