// The hotfix stage's script environment: the code archive and loader of
// LuaMainBase, the globals "hotfix" and "hotfixAppName", the main module
// "Hotfix.LuaHotfixMain" and the script-side manager it leaves in the global
// "hotfixManager".
#pragma once

#include <memory>
#include <string>

#include "host/lua_main_value.h"
#include "host/lua_main_base.h"

class LuaHotfix : public LuaMainBase {
public:
    static inline const std::string loadHotfixFileName = "Hotfix.LuaHotfixMain";

    LuaHotfix();
    ~LuaHotfix() override;

    // The script-side manager; null until the main module has run, or when
    // the scripts define none.
    std::shared_ptr<ILuaHotfixManager> hotfixManager;

    // Prepares the environment and runs the main module; `name` is the
    // stage's scene object name, published as "hotfixAppName". A missing
    // archive or module, or a script error, fails the task at the require.
    engine::Task InitLuaEnv(std::string name);

    void Dispose() override;
};
