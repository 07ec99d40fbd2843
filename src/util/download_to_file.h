// Streams a web request's body into a file that appears under its name only
// when the whole body has arrived: the chunks go into a temporary file beside
// the target (Util::AtomicFileWriter), which is flushed and renamed over the
// target on success and removed on failure. Directories made for it are
// removed again when the download fails, so a failure leaves nothing behind.
//
//   auto sink = Util::FileDownload::Attach(*request, path);
//   co_await request->Send();
//   if (request->error().empty()) sink->Commit(); else sink->Discard();
//
// Memory stays bounded by the writer's buffer whatever the body's size. A
// write failure aborts the transfer; Commit() then rethrows it. Used by every
// download-to-file of the layer.
#pragma once

#include "util/atomic_file.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class WebRequest;
}

namespace Util {

class FileDownload {
public:
    // Sets the request's body sink (before Send). `previewLimit` bytes of the
    // body are kept for the caller's log line.
    static std::shared_ptr<FileDownload> Attach(engine::WebRequest& request, std::string path,
                                                std::size_t previewLimit = 64 * 1024);

    explicit FileDownload(std::string path, std::size_t previewLimit);
    ~FileDownload();

    // Puts the received body in place (creating the directory when needed,
    // writing an empty file for an empty body). Throws the write failure that
    // aborted the transfer, if any, or the one that happens now.
    void Commit();
    // Drops what was received and removes the directories made for it.
    void Discard() noexcept;

    // True once a chunk has arrived through the sink.
    bool receivedAny() const { return receivedAny_; }
    std::uint64_t receivedBytes() const { return received_; }
    // Writing the body failed (and aborted the transfer); Commit rethrows it.
    bool writeFailed() const { return static_cast<bool>(failure_); }
    // The first bytes of the body (up to the preview limit).
    const std::string& preview() const { return preview_; }

    // The sink's work: false aborts the transfer.
    bool OnChunk(const std::uint8_t* data, std::size_t size) noexcept;

private:
    void Open();

    std::string path_;
    std::size_t previewLimit_;
    std::unique_ptr<AtomicFileWriter> writer_;
    std::vector<std::string> createdDirs_;  // in creation order, outermost first
    std::exception_ptr failure_;
    std::string preview_;
    std::uint64_t received_ = 0;
    bool receivedAny_ = false;
    bool closed_ = false;
};

}  // namespace Util
