// `virelune run --reload-modules DIR` (what `virelune dev --watch` passes):
// a changed main-stage module under DIR is reloaded into the running game,
// between frames. The module runs again, package.loaded takes what it
// returns, and its OnReload(old) is called with the table it replaces, so
// it can carry state over. A module that fails to compile or to run keeps
// its old code, with one error line naming file and line. A module not
// loaded yet is put in package.preload, so its first require gets the new
// code. LuaMain.lua (whose MainValue the host has taken) and the hotfix
// stage's Hotfix/ are not reloaded: `virelune dev` restarts for those.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace app {

class ModuleReloader {
public:
    explicit ModuleReloader(std::filesystem::path scripts);
    ~ModuleReloader();

    // Main thread, between frames: looks for changed modules (a few times
    // a second at most) and reloads them once the main stage runs.
    void Poll();

    // Whether `relative` (a path under the scripts folder) is reloaded in
    // place rather than restarting the game.
    static bool Reloadable(const std::filesystem::path& relative);

private:
    using Stamp = std::pair<std::uintmax_t, std::filesystem::file_time_type>;
    std::map<std::string, Stamp> Scan() const;
    void Apply(const std::string& relative);

    const std::filesystem::path scripts_;
    std::map<std::string, Stamp> seen_;    // relative path -> size and time at the last look
    std::map<std::string, bool> pending_;  // changed, waiting for the main stage
    std::chrono::steady_clock::time_point nextLook_{};
    struct Helper;
    std::unique_ptr<Helper> helper_;
};

}  // namespace app
