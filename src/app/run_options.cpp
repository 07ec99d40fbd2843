// The parts of `virelune run` that are plain text and paths: events given on
// the command line, and the default directories.
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "app/run_command.h"

#include <arpa/inet.h>

namespace fs = std::filesystem;

namespace app {

// Turns command-line text into typed values and works out default directories. The parsers work
// alike: split at a separator, read the numbers with from_chars, check that each number used up
// its whole piece, and return nullopt on a mismatch, so a caller gets a complete value or nothing.
// ParseExpectedSnapshot strips an optional tolerance and leaves the rest to ParseSnapshot. The
// directory functions go from an override or environment variable to what the system reports. The
// program directory override is process-wide state, so it has to be set before ProgramDir is first
// relied on.
std::optional<RunEvent> ParseRunEvent(std::string_view text) {
    bool fromMain = false;
    if (text.starts_with("main:")) {
        fromMain = true;
        // Drops the five characters of the prefix so that the next colon found is the one ending
        // the frame number: "main:120:x" becomes "120:x".
        text.remove_prefix(5);
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    RunEvent event;
    const std::string_view number = text.substr(0, colon);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), event.frame);
    // from_chars stops at the first non-digit without an error, so "12a" reads as 12; comparing
    // the end pointer is what rejects it. Overflow shows up in ec, and frames count from 1.
    if (ec != std::errc() || end != number.data() + number.size() || event.frame < 1) return std::nullopt;
    const auto kind = engine::ParseEngineEvent(text.substr(colon + 1));
    if (!kind) return std::nullopt;
    event.kind = *kind;
    event.fromMainStage = fromMain;
    return event;
}

std::optional<std::pair<int, int>> ParseScreenSize(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    int w = 0, h = 0;
    const std::string_view a = text.substr(0, x), b = text.substr(x + 1);
    auto [ea, ca] = std::from_chars(a.data(), a.data() + a.size(), w);
    auto [eb, cb] = std::from_chars(b.data(), b.data() + b.size(), h);
    // "1920x1080" gives 1920 and 1080. In "10x20x30" the second piece is "20x30", whose parse
    // stops early at the x and fails the end check.
    if (a.empty() || b.empty() || ca != std::errc() || cb != std::errc() || ea != a.data() + a.size() ||
        eb != b.data() + b.size() || w < 1 || h < 1 || w > 16384 || h > 16384)
        return std::nullopt;
    return std::pair{w, h};
}

namespace {
bool IsPngName(std::string_view name) {
    // Guarantees at least five characters, so the index size() - 5 below is valid. That character
    // must not be a slash, which refuses "shots/.png", a name that is only an extension.
    if (name.size() <= 4) return false;
    std::string ext(name.substr(name.size() - 4));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png" && name[name.size() - 5] != '/';
}
}  // namespace

std::optional<std::pair<std::int64_t, fs::path>> ParseSnapshot(std::string_view text) {
    const auto colon = text.find(':');
    // The first colon splits, so the file name may hold more of them: "30:a:b.png" is frame 30 and
    // "a:b.png".
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    std::int64_t frame = 0;
    const std::string_view number = text.substr(0, colon);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), frame);
    if (ec != std::errc() || end != number.data() + number.size() || frame < 1) return std::nullopt;
    // Snapshots are PNG files: another name would hold a PNG under a
    // misleading extension.
    const std::string_view file = text.substr(colon + 1);
    if (!IsPngName(file)) return std::nullopt;
    return std::pair{frame, fs::path(std::string(file))};
}

std::optional<ExpectedSnapshot> ParseExpectedSnapshot(std::string_view text) {
    ExpectedSnapshot expected;
    // A trailing ":N" after the .png name is the tolerance.
    if (const auto last = text.rfind(':'); last != std::string_view::npos && !IsPngName(text)) {
        // "30:a.png:2" does not end in .png, so it splits into tolerance 2 and "30:a.png". Plain
        // "30:a.png" skips this block and keeps the default tolerance.
        const std::string_view number = text.substr(last + 1);
        auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), expected.tolerance);
        if (number.empty() || ec != std::errc() || end != number.data() + number.size() || expected.tolerance < 0 ||
            expected.tolerance > 255)
            return std::nullopt;
        text = text.substr(0, last);
    }
    const auto snapshot = ParseSnapshot(text);
    if (!snapshot) return std::nullopt;
    expected.frame = snapshot->first;
    expected.golden = snapshot->second;
    return expected;
}

std::optional<std::pair<std::string, std::uint16_t>> ParseDebugAddress(std::string_view text) {
    std::string host = "127.0.0.1";
    // Searching from the right leaves the colons inside an IPv6 host alone. Text without a colon
    // is a bare port and keeps the loopback host.
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view h = text.substr(0, colon);
        if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);  // [::1]:4711
        if (h.empty()) return std::nullopt;
        host = std::string(h);
        // Sixteen bytes hold the larger IPv6 form. The bytes are discarded: the calls only test
        // that the host is numeric, so a host name is refused.
        unsigned char address[16];
        if (inet_pton(AF_INET, host.c_str(), address) != 1 && inet_pton(AF_INET6, host.c_str(), address) != 1)
            return std::nullopt;
        text.remove_prefix(colon + 1);
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The range is checked on the wider type before the narrowing cast; port 0 is accepted.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
    return std::pair{host, static_cast<std::uint16_t>(port)};
}

namespace {
// Set once, before any run, by the start in a VM that loaded the library.
fs::path& ProgramDirOverride() {
    // Constructed on first use, so a call made during static initialization still finds a valid
    // path.
    static fs::path dir;
    return dir;
}
}  // namespace

void SetProgramDir(fs::path dir) { ProgramDirOverride() = std::move(dir); }

fs::path ProgramDir() {
    // An empty override counts as not set.
    if (!ProgramDirOverride().empty()) return ProgramDirOverride();
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path();
    // The error_code overload yields an empty path on failure instead of throwing.
    return fs::current_path(ec);
}

fs::path DefaultPackagedDir() { return ProgramDir() / "sample" / "packaged"; }

namespace {

fs::path HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Reached when HOME is unset or empty. The returned path copies pw_dir, which lives in storage
    // that later getpwuid calls may overwrite.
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
    // The bound includes Unknown, so it is listed too; an enumerator with a higher value would be
    // left out.
    for (int i = 0; i <= static_cast<int>(engine::SystemLanguage::Unknown); ++i) {
        if (i > 0) names += ", ";
        names += engine::SystemLanguageName(static_cast<engine::SystemLanguage>(i));
    }
    return names;
}

fs::path DefaultDataDir() { return XdgDir("XDG_DATA_HOME", fs::path(".local") / "share"); }
fs::path DefaultCacheDir() { return XdgDir("XDG_CACHE_HOME", ".cache"); }

}  // namespace app
