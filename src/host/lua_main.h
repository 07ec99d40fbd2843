// The main script environment, in which the game runs for as long as the
// application does. Before the main module "LuaMain" runs it registers the
// builtin module "protobuf.c" and publishes "hotfixParam" (the hand-over
// parameters as a table) and "GetProtoFile" (the code archive's
// "proto.bytes"); the module leaves the application object in "MainValue".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/hotfix_param.h"
#include "host/lua_main_value.h"
#include "host/lua_main_base.h"
#include "base/action.h"

class LuaMain : public LuaMainBase {
public:
    static inline const std::string protoFileName = "proto.bytes";

    LuaMain();
    ~LuaMain() override;

    // The script object; null until the main module has run.
    std::shared_ptr<LuaMainValue> luaMainValue;

    // The start sequence: code archive, "protobuf.c", "hotfixParam",
    // "GetProtoFile", `require 'LuaMain'`, then "MainValue" (possibly none) to
    // `act`. A script error or a missing module fails the task at the require,
    // and `act` is not invoked.
    engine::Task InitLuaEnv(std::optional<HotfixParam> startParam, Action<std::shared_ptr<LuaMainValue>> act);

    // The bytes of "proto.bytes" in the code archive, or nothing.
    std::optional<script::Bytes> ReadProtoFile();

    // Registers the builtin module "protobuf.c".
    void Init3rdlibrary();

    // The module opener of "protobuf.c", a plain Lua C function.
    static int LoadProtobuf(lua_State* L);

    // The environment's housekeeping, when there is an environment. (The
    // name is fixed by the scripts' contract, spelling included.)
    void UpdatePreSecond();

    void Dispose() override;
};
