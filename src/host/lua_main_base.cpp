#include "host/lua_main_base.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "unity_helper/main_value.h"
#include "engine/application.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "script/code_key.h"
#include "unity_helper/unity_helper.h"

LuaMainBase::LuaMainBase(std::string name) {
    script::LuaEnvOptions options;
    options.name = std::move(name);
    luaenv = std::make_unique<script::LuaEnv>(std::move(options));
}

LuaMainBase::~LuaMainBase() { LuaMainBase::Dispose(); }

std::string LuaMainBase::InstalledCodePath() {
    return UnityHelper::CombinePath(MainValue::GetHotfixPathRoot(), "assets", MainValue::LuaCodeFileName());
}

std::string LuaMainBase::PackagedCodePath() {
    return UnityHelper::CombinePath(engine::Application::streamingAssetsPath(), MainValue::LuaCodeFileName());
}

// The coroutines below run on the owner's behaviour and use `this`: the owner
// stops them before it disposes and destroys the environment.
engine::Task LuaMainBase::InitCodePath() {
    co_await InitMobileLuaRootPath();
    luaenv->AddLoader([this](std::string& name) { return LuaMobileCodeLoader(name); },
                      [this](const std::string& name) { return DescribeMiss(name); });
}

engine::Task LuaMainBase::InitMobileLuaRootPath() {
    std::string installed = InstalledCodePath();
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) {
        engine::LogInfo("Load LuaCode AssetBundle = " + installed);
        // With the game's code key, nothing comes back for an archive that
        // fails its check (already reported): the packaged one is used.
        const std::string versionRecord =
            UnityHelper::CombinePath(MainValue::GetHotfixPathRoot(), std::string(kCodeVersionRecord));
        if (auto started = LoadInstalledCodeArchiveAsync(installed, versionRecord)) {
            auto load = *started;
            co_await load;
            if (auto archive = load.archive()) {
                assetBundle = std::move(archive);
                codeArchivePath_ = installed;
                co_return;
            }
            engine::LogFormat(engine::LogLevel::Error, "Load AssetBundle {0} Error", installed);
        }
    }

    // The packaged directory may lie inside the application package, where
    // only the engine's requests can read it.
    std::string packaged = PackagedCodePath();
    auto request = engine::WebRequest::GetAssetArchive(UnityHelper::InternalFixLoadFileName(packaged));
    co_await request->Send();
    assetBundle = request->assetArchive();
    codeArchivePath_ = packaged;
    if (!assetBundle) engine::LogFormat(engine::LogLevel::Error, "Load AssetBundle {0} Error", packaged);
}

std::optional<std::string> LuaMainBase::LuaMobileCodeLoader(std::string& fileName) {
    if (!assetBundle) return std::nullopt;
    // The chunk is named after the script file the entry was packed from
    // (Game/Screen.lua), so runtime errors and tracebacks name files, as
    // the pack's syntax errors do, and editors can jump to them.
    std::string dotted = fmt::format(fmt::runtime(assetLuaCode), fileName);
    if (auto asset = assetBundle->LoadAsset(dotted)) {
        fileName += ".lua";
        return asset->text();
    }
    std::string slashed = fileName;
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    std::string slashedEntry = fmt::format(fmt::runtime(assetLuaCode), slashed);
    // A name without dots names the same entry twice: one failed read is enough.
    if (slashedEntry != dotted) {
        if (auto asset = assetBundle->LoadAsset(slashedEntry)) {
            fileName = slashed + ".lua";
            return asset->text();
        }
    }
    engine::LogFormat(engine::LogLevel::Error, "Lua Loader = {0} , Fail!", slashedEntry);
    return std::nullopt;
}

// One line for require's "not found" message: the entries tried and the
// archive, or the archives that failed to open.
std::string LuaMainBase::DescribeMiss(const std::string& moduleName) const {
    std::string slashed = moduleName;
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    const std::string dotted = fmt::format(fmt::runtime(assetLuaCode), moduleName);
    const std::string slashedEntry = fmt::format(fmt::runtime(assetLuaCode), slashed);
    std::string entries = dotted == slashedEntry ? dotted : dotted + " nor " + slashedEntry;
    if (!assetBundle)
        return "no code archive is open (tried " + InstalledCodePath() + " and " + PackagedCodePath() + ")";
    // An entry that is there but could not be read (too large, damaged) was
    // logged when it failed; the module is not missing.
    for (const std::string* entry : {&dotted, &slashedEntry})
        if (assetBundle->Contains(*entry))
            return "the entry " + *entry + " in the code archive " + codeArchivePath_ + " cannot be read (see above)";
    return "no entry " + entries + " in the code archive " + codeArchivePath_;
}

void LuaMainBase::Dispose() {
    if (assetBundle) {
        assetBundle->Unload(true);
        assetBundle.reset();
    }
    if (luaenv) {
        luaenv->Dispose();
        luaenv.reset();
    }
}
