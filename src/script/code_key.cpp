/*
 * Chooses the public key that installed code archives are checked against, and starts loading an
 * archive accordingly. A key set for the run wins over the one compiled in. The loader asks for
 * the key on each call, so a change affects only later loads. The run's key is shared state behind
 * one mutex.
 */
#include "script/code_key.h"

#include <mutex>
#include <stdexcept>

#include "engine/log.h"

namespace {

// Written at configure time from VIRELUNE_CODE_KEY: a string literal, empty
// without a key.
constexpr std::string_view kBuildPem =
#include "script/build_code_key.inc"
    ;

// A function-local static is built on first use, so callers running during static initialization
// still find it constructed.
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

void GameCodeKey::Use(std::string_view pem) {
    // Parsing precedes the assignment, so bad text throws while the old key is still in place.
    script::CodeKey key = script::CodeKey::PublicFromPem(pem);
    std::lock_guard lock(Lock());
    RunKey() = std::move(key);
}

void GameCodeKey::Reset() {
    std::lock_guard lock(Lock());
    RunKey().reset();
}

std::optional<script::CodeKey> GameCodeKey::Current() {
    {
        std::lock_guard lock(Lock());
        // Copied out under the lock, so a concurrent Use or Reset cannot change the key mid-copy.
        if (RunKey()) return RunKey();
    }
    if (kBuildPem.empty()) return std::nullopt;
    // Parsed once; a broken one throws every time it is asked for.
    struct BuildKey {
        std::optional<script::CodeKey> key;
        std::string error;
    };
    // The parse error is stored, not thrown, because a static whose initializer throws is
    // initialized again on the next call.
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

std::optional<engine::AssetArchive::LoadOperation> LoadInstalledCodeArchiveAsync(const std::string& path) {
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
    if (!check.ok) {
        engine::LogFormat(engine::LogLevel::Error, "Code archive {0} is not used: {1}", path, check.reason);
        return std::nullopt;
    }
    engine::LogFormat(engine::LogLevel::Info, "Code archive {0}: signature verified ({1} entries)", path,
                      check.entries);
    return engine::AssetArchive::LoadFromMemoryAsync(std::move(bytes));
}
