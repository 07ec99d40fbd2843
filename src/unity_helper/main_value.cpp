#include "unity_helper/main_value.h"

#include "unity_helper/unity_helper.h"

#include <fmt/format.h>

std::string MainValue::Version() { return fmt::format("{0}.{1}.{2}", majorVersion, minorVersion, revisionVersion); }

std::string MainValue::LuaCodeFileName() { return "luacode.unity3d"; }

std::string MainValue::GetHotfixPathRoot() {
    return UnityHelper::CombinePath(UnityHelper::persistentDataPath(), HotfixPath);
}
