/*
 * Keeps the process's public key for code archives and uses it to decide whether an installed
 * archive may load. A key given by the run wins over the build's; with neither, the archive goes
 * to the engine unchecked. With a key, the archive is read into memory, its signature is verified,
 * and its signed version is compared with the stored record. Failures along this path collect in
 * one reason string, which ends in a single log line and an empty result.
 */
#include "script/code_key.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "engine/log.h"

namespace {

// Written at configure time from VIRELUNE_CODE_KEY: a string literal, empty
// without a key.
constexpr std::string_view kBuildPem =
#include "script/build_code_key.inc"
    ;

// Guards RunKey(). Both are function-local statics, so they are built on first use, even when that
// comes from another file's static initializer.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}

// The run's key, when it gave one.
std::optional<script::CodeKey>& RunKey() {
    static std::optional<script::CodeKey> key;
    return key;
}

}  // namespace

std::string_view GameCodeKey::BuildPem() { return kBuildPem; }

// Parses before taking the lock, so text that throws leaves the current key untouched.
void GameCodeKey::Use(std::string_view pem) {
    script::CodeKey key = script::CodeKey::PublicFromPem(pem);
    std::lock_guard lock(Lock());
    RunKey() = std::move(key);
}

void GameCodeKey::Reset() {
    std::lock_guard lock(Lock());
    RunKey().reset();
}

// Returns a copy, so a later Use() or Reset() does not empty the optional a caller already holds.
std::optional<script::CodeKey> GameCodeKey::Current() {
    {
        std::lock_guard lock(Lock());
        if (RunKey()) return RunKey();
    }
    if (kBuildPem.empty()) return std::nullopt;
    // Parsed once; a broken one throws every time it is asked for.
    struct BuildKey {
        std::optional<script::CodeKey> key;
        std::string error;
    };
    // The error is stored, not thrown from the initializer: a static whose initializer throws is
    // initialized again on the next call, which would repeat the parse.
    static const BuildKey build = [] {
        BuildKey b;
        try {
            b.key = script::CodeKey::PublicFromPem(kBuildPem);
        } catch (const std::invalid_argument& e) {
            b.error = e.what();
        }
        return b;
    }();
    if (!build.key) throw std::invalid_argument(build.error);
    return build.key;
}

// "<minor> <major>", then "archive" on a line of its own when a signed
// archive's version raised it.
constexpr std::string_view kFromArchive = "\narchive\n";

std::optional<CodeVersionRecord> ReadCodeVersionRecord(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    char buffer[64];
    in.read(buffer, sizeof buffer);
    const auto got = static_cast<std::size_t>(in.gcount());
    // A full buffer may hold a cut-off text, so a record must be at most 63 bytes; a longer one
    // counts as no record.
    if (got == sizeof buffer) return std::nullopt;
    std::string_view text(buffer, got);
    CodeVersionRecord record;
    // For example, "3 2\narchive\n" is cut to "3 2", giving minor 3 and major 2. Without the
    // suffix, the parser itself skips the trailing newline of "3 2\n".
    if (text.ends_with(kFromArchive)) {
        record.fromArchive = true;
        text.remove_suffix(kFromArchive.size());
    }
    const auto version = script::ParseContentVersion(text);
    if (!version) return std::nullopt;
    record.version = *version;
    return record;
}

void WriteCodeVersionRecord(const std::string& path, const CodeVersionRecord& record) {
    // Beside it, then renamed: a kill leaves the old record or the new one.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << record.version.Text() << (record.fromArchive ? kFromArchive : std::string_view("\n"));
        out.flush();
        if (!out) {
            engine::LogFormat(engine::LogLevel::Error,
                              "cannot write {0}: the installed content version stays as it was", path);
            std::filesystem::remove(partial);
            return;
        }
    }
    // The inner block has closed the stream by now, so the complete file is what gets renamed.
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec)
        engine::LogFormat(engine::LogLevel::Error,
                          "cannot write {0}: {1}; the installed content version stays as it was", path, ec.message());
}

std::optional<engine::AssetArchive::LoadOperation> LoadInstalledCodeArchiveAsync(const std::string& path,
                                                                                 const std::string& versionRecord) {
    std::optional<script::CodeKey> key;
    try {
        key = GameCodeKey::Current();
    } catch (const std::invalid_argument& e) {
        engine::LogFormat(engine::LogLevel::Error,
                          "Code archive {0} is not used: the game's code key is unusable ({1})", path, e.what());
        return std::nullopt;
    }
    if (!key) return engine::AssetArchive::LoadFromFileAsync(path);

    std::string bytes;
    script::CodeCheck check;
    try {
        bytes = script::ReadWholeFile(path);
        check = script::VerifyCodeArchive(bytes, *key);
    } catch (const std::exception& e) {
        check.reason = e.what();
    }
    // A good signature proves the archive is the game's, not that it is
    // current: older signed code served again is refused by its version.
    const auto installed = check.ok ? ReadCodeVersionRecord(versionRecord) : std::nullopt;
    // An equal version passes, so the same archive loads at every start. An archive without a
    // version is refused only once fromArchive is set.
    if (installed && installed->fromArchive && !check.contentVersion)
        check.reason =
            "it carries no signed content version, and signed " + installed->version.Text() + " is installed";
    else if (installed && check.contentVersion && *check.contentVersion < installed->version)
        check.reason = "its signed content version " + check.contentVersion->Text() + " is older than the installed " +
                       installed->version.Text();
    // Tests the reason and not check.ok, because the version rules above refuse archives whose
    // signature was good.
    if (!check.reason.empty()) {
        engine::LogFormat(engine::LogLevel::Error, "Code archive {0} is not used: {1}", path, check.reason);
        return std::nullopt;
    }
    if (check.contentVersion) {
        engine::LogFormat(engine::LogLevel::Info,
                          "Code archive {0}: signature verified ({1} entries, content version {2})", path,
                          check.entries, check.contentVersion->Text());
        // An equal version is still written when the record lacks fromArchive, to set that flag;
        // otherwise only a higher one is. A failed write does not stop the load.
        if (!installed || !installed->fromArchive || installed->version < *check.contentVersion)
            WriteCodeVersionRecord(versionRecord, {*check.contentVersion, true});
    } else {
        engine::LogFormat(engine::LogLevel::Info, "Code archive {0}: signature verified ({1} entries)", path,
                          check.entries);
    }
    return engine::AssetArchive::LoadFromMemoryAsync(std::move(bytes));
}
