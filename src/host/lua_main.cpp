/*
 * Brings up the main script environment and tears it down again. The start-up coroutine first
 * waits for the code archive and its loader, then registers the builtin module and the globals,
 * and only then requires the main module, which may use them all. The script object found
 * afterwards is kept here and also handed to the callback.
 */
#include "host/lua_main.h"

#include "host/hotfix_value_convert.h"
#include "script/protobuf/protobuf_c.h"

LuaMain::LuaMain() : LuaMainBase("main") {}

LuaMain::~LuaMain() { LuaMain::Dispose(); }

int LuaMain::LoadProtobuf(lua_State* L) { return luaopen_protobuf_c(L); }

void LuaMain::Init3rdlibrary() { luaenv->AddBuiltin("protobuf.c", &LuaMain::LoadProtobuf); }

// Returns a copy of the bytes, so the result does not depend on the asset staying loaded.
std::optional<script::Bytes> LuaMain::ReadProtoFile() {
    if (!assetBundle) return std::nullopt;
    auto asset = assetBundle->LoadAsset(protoFileName);
    if (!asset) return std::nullopt;
    auto bytes = asset->bytes();
    return script::Bytes(bytes.begin(), bytes.end());
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait for
// the archive.
engine::Task LuaMain::InitLuaEnv(std::optional<HotfixParam> startParam, Action<std::shared_ptr<LuaMainValue>> act) {
    co_await InitCodePath();
    Init3rdlibrary();

    // Without parameters the scripts still get an empty table, not nil.
    script::LuaTable param = luaenv->NewTable();
    if (startParam) {
        for (const auto& [key, value] : *startParam) param.Set(key, value);
    }
    luaenv->SetGlobal("hotfixParam", param);
    // The callback runs only while the environment is open, and this object
    // outlives its environment.
    Func<std::optional<script::Bytes>> getProtoFile = [this] { return ReadProtoFile(); };
    luaenv->SetGlobal("GetProtoFile", getProtoFile);

    // A failure here leaves the coroutine at once, so `luaMainValue` stays unset.
    luaenv->DoString("require '" + loadLuaFileName + "'", "chunk");
    luaMainValue = luaenv->GetGlobal<std::shared_ptr<LuaMainValue>>("MainValue");
    if (act) act(luaMainValue);
}

void LuaMain::UpdatePreSecond() {
    if (luaenv) luaenv->Tick();
}

// The script object is let go first, while the environment holding its registry references is
// still open.
void LuaMain::Dispose() {
    luaMainValue.reset();
    LuaMainBase::Dispose();
}
