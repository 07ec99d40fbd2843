// The hotfix manager interface and its bridge live with LuaMainValue's.
#pragma once

#include "script/bridge/lua_main_value.h"
