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

// The record of the installed content version that signed archives vouch
// for, "<hotfix root>/code.version": the highest signed version accepted,
// or the packaged version the boot cleared down to. Unlike version.txt, which
// update scripts write from what a server says, only the layer writes it.
inline constexpr std::string_view kCodeVersionRecord = "code.version";
struct CodeVersionRecord {
    script::ContentVersion version;
    // Raised by a signed archive's own version: from then on an archive
    // that carries none is refused too.
    bool fromArchive = false;
};
std::optional<CodeVersionRecord> ReadCodeVersionRecord(const std::string& path);
// Replaces the record; a failure is logged, the run goes on.
void WriteCodeVersionRecord(const std::string& path, const CodeVersionRecord& record);

// Starts loading the installed code archive at `path` for a script
// environment. Without a key: the engine's load of the file. With one: the
// file is read once and checked, and a good archive is opened from the very
// bytes that were checked (a file changed after the check changes nothing);
// a refused one is reported with one error line naming the archive and why,
// and nothing comes back, so the caller goes on with the packaged archive.
// With a key and a version record at `versionRecord`, an archive whose
// signed content version is lower than the record is refused as a replay of
// older code (as is one with no version, once a signed one raised the
// record); one with a higher version raises the record.
std::optional<engine::AssetArchive::LoadOperation> LoadInstalledCodeArchiveAsync(const std::string& path,
                                                                                 const std::string& versionRecord);
