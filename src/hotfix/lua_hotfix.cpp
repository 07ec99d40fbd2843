/*
 * Publishes the script globals, runs the main module, which may read them, then fetches its
 * manager.
 */
#include "hotfix/lua_hotfix.h"

#include "hotfix/hotfix_method.h"

LuaHotfix::LuaHotfix() : LuaMainBase("hotfix") {}

LuaHotfix::~LuaHotfix() { LuaHotfix::Dispose(); }

engine::Task LuaHotfix::InitLuaEnv(std::string name) {
    co_await InitCodePath();
    luaenv->SetGlobal("hotfix", std::make_shared<HotfixMethod>());
    luaenv->SetGlobal("hotfixAppName", name);
    luaenv->DoString("require '" + loadHotfixFileName + "'", "chunk");
    hotfixManager = luaenv->GetGlobal<std::shared_ptr<ILuaHotfixManager>>("hotfixManager");
}

void LuaHotfix::Dispose() {
    // The manager goes first, while the script environment behind it still stands.
    hotfixManager.reset();
    LuaMainBase::Dispose();
}
