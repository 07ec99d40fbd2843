// Asset archives: zip files whose entries are the assets, found by full entry
// name ("Assets/LuaCode/Main.bytes"). Loaded asynchronously from a file or
// from bytes (a web request's body); a load never completes inside the call
// that started it (at the earliest at the next pump, stage 5 of the frame
// order in engine.h). Main thread only.
#pragma once

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace engine {

// One asset read from an archive. After the archive is unloaded with
// unloadAllLoadedObjects, it is unloaded too: isLoaded() false, text empty.
class TextAsset {
public:
    TextAsset(std::string name, std::string data) : name_(std::move(name)), data_(std::move(data)) {}
    const std::string& name() const { return name_; }
    const std::string& text() const { return data_; }
    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()};
    }
    bool isLoaded() const { return loaded_; }

private:
    friend class AssetArchive;
    std::string name_;
    std::string data_;
    bool loaded_ = true;
};

class AssetArchive {
public:
    // Opens at once; null (and a warning in the log) when the file is missing
    // or not a zip archive.
    static std::shared_ptr<AssetArchive> LoadFromFile(const std::string& path);
    static std::shared_ptr<AssetArchive> LoadFromMemory(std::string bytes);

    // An asynchronous load: co_await it in a task, or poll isDone().
    class LoadOperation {
    public:
        bool isDone() const;
        float progress() const { return isDone() ? 1.0f : 0.0f; }
        // The archive once done, or null when the load failed.
        std::shared_ptr<AssetArchive> archive() const;

        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> h);
        void await_resume() const noexcept {}

        struct State;
        explicit LoadOperation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        const std::shared_ptr<State>& state() const { return state_; }

    private:
        std::shared_ptr<State> state_;
    };
    static LoadOperation LoadFromFileAsync(std::string path);
    static LoadOperation LoadFromMemoryAsync(std::string bytes);

    // The most bytes one entry may decompress to. A code module is far
    // smaller, and so is any asset of this engine; a larger entry (a zip
    // bomb, a header that lies) fails to load with an error line, and the
    // other entries stay readable.
    static constexpr std::size_t kMaxEntryBytes = std::size_t{64} << 20;

    ~AssetArchive();
    AssetArchive(const AssetArchive&) = delete;
    AssetArchive& operator=(const AssetArchive&) = delete;

    // Where it came from: the file path, or "<memory>".
    const std::string& name() const { return name_; }
    bool isLoaded() const { return zip_ != nullptr; }
    // Every entry name (directories excluded), in archive order.
    std::vector<std::string> GetAllAssetNames() const;
    bool Contains(const std::string& entryName) const;
    // The asset of that full entry name, or null when there is none (or the
    // archive is unloaded, or the entry cannot be read).
    std::shared_ptr<TextAsset> LoadAsset(const std::string& entryName);
    // Shorthands for the content of an entry.
    std::optional<std::string> LoadText(const std::string& entryName);
    std::optional<std::vector<std::uint8_t>> LoadBytes(const std::string& entryName);
    // Releases the archive; with unloadAllLoadedObjects also every asset
    // loaded from it. Idempotent.
    void Unload(bool unloadAllLoadedObjects);

private:
    AssetArchive(std::string name, void* zip, std::shared_ptr<std::string> memory);
    std::string name_;
    void* zip_ = nullptr;                  // zip_t*
    std::shared_ptr<std::string> memory_;  // backing bytes for in-memory archives
    std::vector<std::weak_ptr<TextAsset>> loaded_;
};

namespace detail {
bool ArchiveLoadDone(const AssetArchive::LoadOperation& op);
}

}  // namespace engine

#include "engine/task.h"

namespace engine {
template <typename Promise>
void AssetArchive::LoadOperation::await_suspend(std::coroutine_handle<Promise> h) {
    detail::TaskWait w;
    w.kind = detail::TaskWait::Kind::Condition;
    w.ready = [op = *this] { return op.isDone(); };
    detail::SuspendOn(h.promise().record, h, std::move(w));
}
}  // namespace engine
