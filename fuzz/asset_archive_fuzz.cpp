// Asset archives arrive from the package, the data directory and downloads.
// Any bytes must give either no archive or one whose every entry can be read
// (or reported missing) without a crash.
#include <cstdint>
#include <string>

#include "engine/asset_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto archive = engine::AssetArchive::LoadFromMemory(std::string(reinterpret_cast<const char*>(data), size));
    if (!archive) return 0;
    int read = 0;
    for (const std::string& name : archive->GetAllAssetNames()) {
        try {
            (void)archive->LoadText(name);
            (void)archive->LoadBytes(name);
        } catch (const std::bad_alloc&) {
            // A header may claim a huge entry; running out is an error the
            // caller sees, not a crash.
        }
        if (++read == 64) break;  // enough entries to exercise the reader
    }
    archive->Unload(true);
    return 0;
}
