// Shared set-up for the script-stage tests: an engine on temporary
// directories, code archives made from (module path, source) pairs, and a
// plain behaviour to run an environment's tasks on.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bindings/all_bindings.h"
#include "engine/behaviour.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "support/engine_steps.h"
#include "support/http_server.h"

namespace stage_test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// "Hotfix/LuaHotfixMain" -> "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes".
inline std::string ModuleEntry(const std::string& modulePath) { return "Assets/LuaCode/" + modulePath + ".bytes"; }

// Code archive entries for modules given as (module path, source).
inline Entries Modules(const std::vector<std::pair<std::string, std::string>>& modules) {
    Entries entries;
    for (const auto& [path, source] : modules) entries.emplace_back(ModuleEntry(path), source);
    return entries;
}

class ScriptStageTest : public ::testing::Test {
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    // Declared before the engine so that it goes after it: the engine's
    // transfers keep connections alive, which a server stopping first would
    // wait out.
    std::unique_ptr<support::HttpServer> server_;

public:
    support::TestEngine engine;

    // A loopback HTTP server, started on first use.
    support::HttpServer& Server() {
        if (!server_) server_ = std::make_unique<support::HttpServer>();
        return *server_;
    }

    // The packaged and the installed code archive.
    std::string WritePackaged(const Entries& entries) {
        return engine.dir().WriteZip("packaged/luacode.unity3d", entries);
    }
    std::string WriteInstalled(const Entries& entries) {
        return engine.dir().WriteZip("data/hotfix/assets/luacode.unity3d", entries);
    }
    std::string PackagedPath() const { return engine.dir().Path("packaged/luacode.unity3d"); }
    std::string InstalledPath() const { return engine.dir().Path("data/hotfix/assets/luacode.unity3d"); }

    // A behaviour that owns nothing, to run tasks on.
    engine::Behaviour& Runner() {
        if (!runner_) runner_ = engine::GameObject::Create("Runner")->AddComponent<engine::Behaviour>();
        return *runner_;
    }

    bool ErrorLogged(std::string_view part) { return engine.log().Contains(engine::LogLevel::Error, part); }
    bool WarningLogged(std::string_view part) { return engine.log().Contains(engine::LogLevel::Warning, part); }
    bool InfoLogged(std::string_view part) { return engine.log().Contains(engine::LogLevel::Info, part); }

private:
    engine::Handle<engine::Behaviour> runner_;
};

}  // namespace stage_test
