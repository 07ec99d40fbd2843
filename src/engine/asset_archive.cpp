/*
 * Reads zip archives through libzip, opened read-only from a path or from bytes in memory. A
 * failed open logs a warning and gives null; the asynchronous forms defer the same loaders and
 * hand over the result through a shared state. LoadBytes and LoadAsset both go through LoadText,
 * so its size limit holds for them too. The archive tracks the assets it gave out by weak
 * pointers, which lets Unload empty them without keeping them alive.
 */
#include "engine/asset_archive.h"

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/web_request.h"

#include <zip.h>

#include <algorithm>

namespace engine {

namespace {

zip_t* Z(void* p) { return static_cast<zip_t*>(p); }

// The message belongs to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

// Shared by the operation's copies and the deferred callback, so it lives as long as either needs
// it. A failed load also sets done and leaves archive null.
struct AssetArchive::LoadOperation::State {
    bool done = false;
    std::shared_ptr<AssetArchive> archive;
};

AssetArchive::AssetArchive(std::string name, void* zip, std::shared_ptr<std::string> memory)
    : name_(std::move(name)), zip_(zip), memory_(std::move(memory)) {}

// zip_discard closes without writing anything back. memory_ is destroyed after this body, so the
// bytes outlive the handle that reads them.
AssetArchive::~AssetArchive() {
    if (zip_) zip_discard(Z(zip_));
}

std::shared_ptr<AssetArchive> AssetArchive::LoadFromFile(const std::string& path) {
    // c_str() ends at the first null character: "a.zip\0b" would open "a.zip".
    if (path.find('\0') != std::string::npos) {  // the system would open another file
        LogWarning("Cannot open asset archive " + path + ": illegal characters in path");
        return nullptr;
    }
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!zip) {
        LogWarning("Cannot open asset archive " + path + ": " + ZipErrorText(code));
        return nullptr;
    }
    return std::shared_ptr<AssetArchive>(new AssetArchive(path, zip, nullptr));
}

std::shared_ptr<AssetArchive> AssetArchive::LoadFromMemory(std::string bytes) {
    if (bytes.empty()) {
        // libzip would take no bytes for an empty archive; an empty download is no archive.
        LogWarning("Cannot open asset archive from memory: no data");
        return nullptr;
    }
    // The string sits on the heap and never moves, so the pointer given to libzip stays valid when
    // only the shared_ptr is moved into the archive.
    auto memory = std::make_shared<std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer; memory_ owns it and must outlive the zip handle.
    zip_source_t* source = zip_source_buffer_create(memory->data(), memory->size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!zip) {
        LogWarning(std::string("Cannot open asset archive from memory: ") + zip_error_strerror(&error));
        // A successful open takes over the source; after a failed one it is still ours to free.
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_fini(&error);
    return std::shared_ptr<AssetArchive>(new AssetArchive("<memory>", zip, std::move(memory)));
}

bool AssetArchive::LoadOperation::isDone() const { return state_ && state_->done; }

std::shared_ptr<AssetArchive> AssetArchive::LoadOperation::archive() const {
    return state_ ? state_->archive : nullptr;
}

AssetArchive::LoadOperation AssetArchive::LoadFromFileAsync(std::string path) {
    auto state = std::make_shared<LoadOperation::State>();
    // The callback holds its own reference to the state, so the load completes even if the caller
    // drops the operation. archive is set before done, so whoever sees done also sees the result.
    Engine::Require().webRequests().Defer([state, path = std::move(path)] {
        state->archive = LoadFromFile(path);
        state->done = true;
    });
    return LoadOperation(state);
}

AssetArchive::LoadOperation AssetArchive::LoadFromMemoryAsync(std::string bytes) {
    auto state = std::make_shared<LoadOperation::State>();
    // Behind a shared_ptr the bytes are not duplicated when the callback is copied, and they can
    // still be moved out inside a lambda that is not mutable.
    auto data = std::make_shared<std::string>(std::move(bytes));
    Engine::Require().webRequests().Defer([state, data] {
        state->archive = LoadFromMemory(std::move(*data));
        state->done = true;
    });
    return LoadOperation(state);
}

std::vector<std::string> AssetArchive::GetAllAssetNames() const {
    std::vector<std::string> names;
    if (!zip_) return names;
    zip_int64_t n = zip_get_num_entries(Z(zip_), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(Z(zip_), static_cast<zip_uint64_t>(i), 0);
        if (!name || !*name) continue;
        std::string s(name);
        // Directory entries end in a slash: "Assets/" is skipped, "Assets/a.txt" is kept.
        if (s.back() == '/') continue;
        names.push_back(std::move(s));
    }
    return names;
}

bool AssetArchive::Contains(const std::string& entryName) const {
    // With flags 0 the lookup compares the full name, case included. Index 0 is a valid entry,
    // hence >= 0.
    return zip_ && !entryName.empty() && entryName.back() != '/' && zip_name_locate(Z(zip_), entryName.c_str(), 0) >= 0;
}

// Gives the whole entry or nothing. An unloaded archive or an unknown name returns nullopt without
// a log line; a failure to open or decompress the entry is logged.
std::optional<std::string> AssetArchive::LoadText(const std::string& entryName) {
    if (!zip_ || entryName.empty()) return std::nullopt;
    zip_int64_t index = zip_name_locate(Z(zip_), entryName.c_str(), 0);
    if (index < 0) return std::nullopt;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(Z(zip_), static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
    zip_file_t* file = zip_fopen_index(Z(zip_), static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        LogWarning("Cannot read " + entryName + " in " + name_ + ": " + zip_strerror(Z(zip_)));
        return std::nullopt;
    }
    // The sizes in the archive's header are the archive's word only: the
    // reservation trusts them up to the limit, and the limit is checked
    // against what actually decompresses (a small archive can hold a huge
    // entry).
    std::string data;
    // The size counts only if libzip marked it valid. A header that claims 10 GiB reserves just 64
    // MiB.
    if (st.valid & ZIP_STAT_SIZE)
        data.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, kMaxEntryBytes)));
    char buffer[65536];
    zip_int64_t got;
    bool failed = false, tooLarge = false;
    while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) {
        // Checked before appending, so data never passes the limit. 1024 full buffers make exactly
        // 67108864 bytes and are accepted; one byte more is refused.
        if (data.size() + static_cast<std::size_t>(got) > kMaxEntryBytes) {
            tooLarge = true;
            break;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // zip_fread returns 0 at the end and a negative count on error. After the break above got is
    // positive, so failed and tooLarge are never both set.
    if (got < 0) failed = true;
    // The error text lives in the file handle, so it is read before zip_fclose.
    if (failed) LogWarning("Cannot read " + entryName + " in " + name_ + ": " + zip_file_strerror(file));
    zip_fclose(file);
    if (tooLarge) {
        LogError("Cannot read " + entryName + " in " + name_ + ": the entry holds more than " +
                 std::to_string(kMaxEntryBytes) + " bytes");
        return std::nullopt;
    }
    if (failed) return std::nullopt;
    return data;
}

std::optional<std::vector<std::uint8_t>> AssetArchive::LoadBytes(const std::string& entryName) {
    auto text = LoadText(entryName);
    if (!text) return std::nullopt;
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Nothing is cached: loading the same entry twice decompresses it twice and gives two independent
// assets, both tracked for Unload.
std::shared_ptr<TextAsset> AssetArchive::LoadAsset(const std::string& entryName) {
    auto text = LoadText(entryName);
    if (!text) return nullptr;
    auto asset = std::make_shared<TextAsset>(entryName, std::move(*text));
    // Forget assets that are gone already, so the list does not grow without end.
    std::erase_if(loaded_, [](const auto& w) { return w.expired(); });
    loaded_.push_back(asset);
    return asset;
}

void AssetArchive::Unload(bool unloadAllLoadedObjects) {
    if (zip_) {
        // The handle goes before memory_, because it may read from those bytes. The null pointer
        // makes later lookups find nothing and a second Unload skip this step.
        zip_discard(Z(zip_));
        zip_ = nullptr;
    }
    memory_.reset();
    if (unloadAllLoadedObjects) {
        for (auto& w : loaded_) {
            if (auto asset = w.lock()) {
                // Holders keep their TextAsset but find it empty; spans taken from bytes() earlier
                // no longer point at valid data.
                asset->data_.clear();
                asset->data_.shrink_to_fit();
                asset->loaded_ = false;
            }
        }
    }
    // The list is dropped even when the assets were kept, so a later Unload(true) no longer
    // reaches them.
    loaded_.clear();
}

namespace detail {
bool ArchiveLoadDone(const AssetArchive::LoadOperation& op) { return op.isDone(); }
}  // namespace detail

}  // namespace engine
