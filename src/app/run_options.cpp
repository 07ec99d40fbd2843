// The parts of `virelune run` that are plain text and paths: events given on
// the command line, and the default directories.
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "app/run_command.h"

namespace fs = std::filesystem;

namespace app {

std::optional<RunEvent> ParseRunEvent(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    RunEvent event;
    const std::string_view number = text.substr(0, colon);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), event.frame);
    if (ec != std::errc() || end != number.data() + number.size() || event.frame < 1) return std::nullopt;
    const auto kind = engine::ParseEngineEvent(text.substr(colon + 1));
    if (!kind) return std::nullopt;
    event.kind = *kind;
    return event;
}

fs::path ProgramDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    return fs::current_path(ec);
}

fs::path DefaultPackagedDir() { return ProgramDir() / "sample" / "packaged"; }

namespace {

fs::path HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::temp_directory_path();
}

// The base-directory convention ignores a variable that is unset, empty or
// not an absolute path.
fs::path XdgDir(const char* variable, const fs::path& fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') return fs::path(value) / "virelune";
    return HomeDir() / fallbackUnderHome / "virelune";
}

}  // namespace

bool IsKnownLanguage(std::string_view name) { return engine::ParseSystemLanguage(name).has_value(); }

std::string KnownLanguages() {
    std::string names;
    for (int i = 0; i <= static_cast<int>(engine::SystemLanguage::Unknown); ++i) {
        if (i > 0) names += ", ";
        names += engine::SystemLanguageName(static_cast<engine::SystemLanguage>(i));
    }
    return names;
}

fs::path DefaultDataDir() { return XdgDir("XDG_DATA_HOME", fs::path(".local") / "share"); }
fs::path DefaultCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }

}  // namespace app
