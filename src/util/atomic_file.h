// Replaces a file in one step: the new content goes into a temporary file
// beside the target, is flushed to disk, and is renamed over the target only
// when complete. A crash at any moment leaves either the old file whole or the
// new one whole under the target name, never a partial one. The temporary
// files that killed writers leave behind are removed when the next writer to
// the same target starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Util {

class AtomicFileWriter {
public:
    // Creates the temporary file in the target's directory, which must exist.
    // Throws std::filesystem::filesystem_error when it cannot.
    explicit AtomicFileWriter(std::string target);
    ~AtomicFileWriter();  // discards the temporary file unless committed

    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void Write(const void* data, std::size_t size);
    void Write(std::span<const std::uint8_t> bytes) { Write(bytes.data(), bytes.size()); }
    void Write(std::string_view text) { Write(text.data(), text.size()); }

    // Flushes to disk and renames over the target. Throws on failure, in
    // which case the target is left as it was and the temporary file removed.
    void Commit();
    // Removes the temporary file; the target is untouched. Never throws.
    void Discard() noexcept;

    const std::string& Target() const { return target_; }
    const std::string& TempPath() const { return temp_; }
    std::uint64_t BytesWritten() const { return written_; }

private:
    void FlushBuffer();
    void WriteAll(const char* data, std::size_t size);

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t synced_ = 0;   // bytes already handed to write-back
    std::uint64_t settled_ = 0;  // bytes whose write-back has been waited for
    bool done_ = false;
};

// Writes `bytes` to `path` through an AtomicFileWriter.
void ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace Util
