/*
 * Watches the scripts folder by size and modification time and loads changed modules into the
 * running Lua environment. Poll drives it: it scans at intervals, collects differences in
 * pending_, and once the main script has run passes each name to Apply, which calls a Lua helper
 * and logs the outcome. The constructor takes the first scan, so only later changes count.
 */
#include "app/live_reload.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/log.h"
#include "host/app.h"
#include "host/lua_main.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/lua_ref.h"

namespace fs = std::filesystem;

namespace app {

namespace {

// Shortest time between two scans; a Poll that comes sooner returns without touching the disk.
constexpr auto kLookEvery = std::chrono::milliseconds(20);

// (module name, file, source) -> "" reloaded, "preloaded", or "!" and the
// error. Runs as require would (the name and the file as its arguments); an
// error in the module or in its OnReload leaves package.loaded as it was.
const char* kHelper = R"lua(
return function(name, file, source)
    local chunk, err = load(source, "@" .. file, "t")
    if not chunk then return "!" .. err end
    local loaded = package.loaded
    local old = loaded[name]
    if old == nil then
        package.preload[name] = function(...) return chunk(...) end
        return "preloaded"
    end
    local ok, result = xpcall(chunk, debug.traceback, name, file)
    if not ok then
        loaded[name] = old
        return "!" .. tostring(result)
    end
    local new = result
    if new == nil then new = loaded[name] ~= old and loaded[name] or true end
    loaded[name] = new
    if type(new) == "table" and type(rawget(new, "OnReload")) == "function" then
        local fine, why = xpcall(new.OnReload, debug.traceback, old)
        if not fine then return "!" .. tostring(why) .. " (in OnReload; the new code stays)" end
    end
    return ""
end
)lua";

// "ui/shop.lua" loses its last four characters and becomes "ui.shop", the name require would use.
// The argument must end in ".lua", which Reloadable has made sure of for every scanned file.
std::string ModuleName(const std::string& relative) {
    std::string name = relative.substr(0, relative.size() - 4);  // without ".lua"
    for (char& c : name)
        if (c == '/') c = '.';
    return name;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The compiled helper together with the environment it was made in. A Lua function belongs to one
// environment, so Apply builds a new pair when the environment differs.
struct ModuleReloader::Helper {
    script::LuaEnv* env = nullptr;
    script::LuaFunction reload;
};

// Scan reads scripts_, so the class must declare scripts_ before seen_.
ModuleReloader::ModuleReloader(fs::path scripts) : scripts_(std::move(scripts)), seen_(Scan()) {}
ModuleReloader::~ModuleReloader() = default;

// Also called by the dev command's snapshot, which leaves out what is accepted here, so a change
// either reloads or restarts. The folder test is on the start of the path: "Hotfix/a.lua" is
// refused, "ui/Hotfix/a.lua" is accepted.
bool ModuleReloader::Reloadable(const fs::path& relative) {
    if (relative.extension() != ".lua") return false;
    const std::string text = relative.generic_string();
    return text != "LuaMain.lua" && !text.starts_with("Hotfix/");
}

std::map<std::string, ModuleReloader::Stamp> ModuleReloader::Scan() const {
    std::map<std::string, Stamp> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(scripts_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(scripts_);
        if (!Reloadable(relative) || relative.filename().string().starts_with(".")) continue;
        // A separate error code for each file: one that vanishes between listing and reading its
        // size does not end the walk.
        std::error_code e;
        found[relative.generic_string()] = {it->file_size(e), it->last_write_time(e)};
    }
    return found;
}

void ModuleReloader::Poll() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextLook_) return;
    nextLook_ = now + kLookEvery;
    auto stamps = Scan();
    for (const auto& [relative, stamp] : stamps) {
        auto it = seen_.find(relative);
        // New files count as changed. Deleted ones are not noticed here, since only the current
        // scan is walked, and their modules stay loaded.
        if (it == seen_.end() || it->second != stamp) pending_[relative] = true;
    }
    // Updated even if nothing can be applied yet; pending_ carries the changes until the main
    // stage runs, and several edits to one file by then cost a single reload.
    seen_ = std::move(stamps);
    if (pending_.empty()) return;
    App* app = App::Instance();
    if (!app || !app->luaMainValue || !app->luaMain || !app->luaMain->luaenv || app->luaMain->luaenv->disposed())
        return;  // the main stage is not running yet: its modules wait
    auto changed = std::move(pending_);
    pending_.clear();
    for (const auto& [relative, _] : changed) Apply(relative);
}

// Dereferences the app and its environment unchecked, so it relies on the tests Poll makes just
// before.
void ModuleReloader::Apply(const std::string& relative) {
    const auto started = std::chrono::steady_clock::now();
    script::LuaEnv& env = *App::Instance()->luaMain->luaenv;
    try {
        if (!helper_ || helper_->env != &env) {
            helper_ = std::make_unique<Helper>();
            helper_->env = &env;
            helper_->reload = env.DoString(kHelper, "=reload").at(0).As<script::LuaFunction>();
        }
        const std::string answer =
            helper_->reload.Call<std::string>(ModuleName(relative), relative, ReadText(scripts_ / relative));
        if (answer.starts_with("!")) {
            // One line, the traceback folded in as the host's script errors
            // show it, without the frames of the reload itself.
            std::string why = answer.substr(1);
            if (const auto at = why.find("\nstack traceback:"); at != std::string::npos) {
                std::string frames;
                // The searched text is 17 characters long, a newline and "stack traceback:"; 18
                // also skips the newline that follows it.
                std::istringstream lines(why.substr(at + 18));
                for (std::string line; std::getline(lines, line);) {
                    line.erase(0, line.find_first_not_of(" \t"));
                    if (line.empty()) continue;
                    // Frames from xpcall outward belong to the helper and its caller, so the list
                    // stops here.
                    if (line.find("'xpcall'") != std::string::npos) break;
                    frames += (frames.empty() ? "" : "; ") + line;
                }
                why = why.substr(0, at) + " [stack traceback: " + frames + "]";
            }
            engine::LogError(fmt::format("virelune: {} did not reload: {}; the old code stays", relative, why));
            return;
        }
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // Nothing has run yet in this case, as the module was not in package.loaded, so no time is
        // reported.
        if (answer == "preloaded")
            engine::LogInfo(fmt::format("virelune: {} changed; its first require loads the new code", relative));
        else engine::LogInfo(fmt::format("virelune: reloaded {} ({:.1f} ms)", relative, ms));
    } catch (const std::exception& e) {
        // Caught for each module, so one failure does not keep Poll from applying the rest.
        engine::LogError(fmt::format("virelune: {} did not reload: {}; the old code stays", relative, e.what()));
    }
}

}  // namespace app
