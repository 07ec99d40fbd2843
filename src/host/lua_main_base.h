// The common base of the two script environments (the hotfix stage's and the
// main one): it owns one script environment and the script code archive
// "luacode.unity3d", and makes the scripts' `require` find their modules in
// that archive. The installed copy under the hotfix root is preferred to the
// packaged one (with the game's code key, only when it carries its signature:
// script/code_key.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/asset_archive.h"
#include "engine/task.h"
#include "script/bridge/lua_env.h"

class LuaMainBase {
public:
    // Entry name of a module in the code archive, {0} being its path.
    static inline const std::string assetLuaCode = "Assets/LuaCode/{0}.bytes";
    // The module the main environment requires.
    static inline const std::string loadLuaFileName = "LuaMain";

    // Creates the script environment; `name` only names it in log lines.
    explicit LuaMainBase(std::string name = "lua");
    virtual ~LuaMainBase();
    LuaMainBase(const LuaMainBase&) = delete;
    LuaMainBase& operator=(const LuaMainBase&) = delete;

    // The script environment; null after Dispose.
    std::unique_ptr<script::LuaEnv> luaenv;
    // The code archive; null until InitCodePath found one.
    std::shared_ptr<engine::AssetArchive> assetBundle;

    // Loads the code archive and installs the archive loader. Run no script
    // before it has finished.
    engine::Task InitCodePath();
    // Loads the code archive into `assetBundle`: the installed copy when it
    // exists and loads, the packaged copy otherwise.
    engine::Task InitMobileLuaRootPath();
    // The loader: a module's bytes from the archive (dotted name first, then
    // with every '.' as '/'), or nothing.
    std::optional<std::string> LuaMobileCodeLoader(std::string& fileName);
    // What require says when the loader has no such module: the entries
    // tried and the archive searched.
    std::string DescribeMiss(const std::string& moduleName) const;

    // Unloads the archive with every asset loaded from it, then closes the
    // environment. Safe to call more than once.
    virtual void Dispose();

    // The installed and packaged locations of the code archive.
    static std::string InstalledCodePath();
    static std::string PackagedCodePath();

private:
    std::string codeArchivePath_;  // where assetBundle came from, for messages
};
