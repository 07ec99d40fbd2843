// The game's public key for code archives, and the check of an installed
// code archive against it. The key comes with the build (the build setting
// VIRELUNE_CODE_KEY, the way a phone build carries it) unless a run gives its
// own (`virelune run --code-key`). Without a key, installed archives load as
// they always did.
//
// Process-wide; the key may be set from any thread, the loading is main
// thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/asset_archive.h"
#include "script/code_signature.h"

class GameCodeKey {
public:
    // The PEM text the build carries; empty when the build has no key.
    static std::string_view BuildPem();

    // Replaces the build's key for this process. Throws std::invalid_argument
    // when the text is no Ed25519 public key (the key in use stays as it was).
    static void Use(std::string_view pem);
    // Back to the build's key.
    static void Reset();

    // The key in use: none when neither the build nor the run gives one.
    // Throws std::invalid_argument when the build's own key is unusable, so a
    // broken build refuses installed code instead of running it unchecked.
    static std::optional<script::CodeKey> Current();
};

// Starts loading the installed code archive at `path` for a script
// environment. Without a key: the engine's load of the file. With one: the
// file is read once and checked, and a good archive is opened from the very
// bytes that were checked (a file changed after the check changes nothing);
// a refused one is reported with one error line naming the archive and why,
// and nothing comes back, so the caller goes on with the packaged archive.
std::optional<engine::AssetArchive::LoadOperation> LoadInstalledCodeArchiveAsync(const std::string& path);
