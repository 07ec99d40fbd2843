// Streams a web request's body into a file that appears under its name only
// when the whole body has arrived: the chunks go into a temporary file beside
// the target (Util::AtomicFileWriter), which is flushed and renamed over the
// target on success and removed on failure. Directories made for it are
// removed again when the download fails, so a failure leaves nothing behind.
//
//   auto sink = Util::FileDownload::Attach(*request, path);
//   co_await request->Send();
//   if (request->error().empty()) {
//       sink->StartCommit();                                   // optional: flush off the frame
//       auto flushed = engine::WaitUntil([sink] { return sink->commitDone(); });
//       co_await flushed;                                      // a named local, not a temporary
//       sink->Commit();                                        // rethrows a failed write
//   } else {
//       sink->Discard();
//   }
//
// Design note: the disk work (writes, write-back, the final flush) runs on a
// writer thread of its own, so a slow disk neither stalls the frame nor idles
// the transfer; the two overlap. The main thread only copies each chunk into
// a block of a bounded queue, so memory stays bounded (kQueuedBlocks blocks of
// kBlockSize) whatever the body's size; when the disk falls that far behind,
// the chunk handler waits for it. A write failure aborts the transfer, and
// Commit() then rethrows it. Used by every download-to-file of the layer.
#pragma once

#include "engine/host_io.h"

#include "util/atomic_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {
class WebRequest;
}

namespace Util {

class FileDownload {
public:
    static constexpr std::size_t kBlockSize = 1 << 20;
    // With the block being filled and the one being written, the queue
    // keeps the download within 16 MiB of memory.
    static constexpr std::size_t kQueuedBlocks = 12;

    // Sets the request's body sink (before Send). `previewLimit` bytes of the
    // body are kept for the caller's log line.
    static std::shared_ptr<FileDownload> Attach(engine::WebRequest& request, std::string path,
                                                std::size_t previewLimit = 64 * 1024);

    FileDownload(std::string path, std::size_t previewLimit);
    ~FileDownload();
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    // Hands the rest of the body to the writer, which flushes it and puts
    // the file in place (creating the directory when needed, an empty file
    // for an empty body). Returns at once; commitDone() tells when it is over.
    void StartCommit();
    bool commitDone() const;
    // StartCommit if not yet, waits until the file is in place, and throws
    // the write failure if there was one (the target is then untouched).
    void Commit();
    // Drops what was received and removes the directories made for it.
    void Discard() noexcept;

    // True once a chunk has arrived through the sink.
    bool receivedAny() const { return receivedAny_; }
    std::uint64_t receivedBytes() const { return received_; }
    // Writing the body failed (and aborted the transfer); Commit rethrows it.
    bool writeFailed() const;
    // The first bytes of the body (up to the preview limit).
    const std::string& preview() const { return preview_; }

    // The sink's work: false aborts the transfer.
    bool OnChunk(const std::uint8_t* data, std::size_t size) noexcept;

private:
    void MarkDoneLocked();  // mutex_ held
    void Open();
    void PushBlock();  // queues current_, waiting while the queue is full
    void WriterLoop();
    void Fail(std::exception_ptr error);
    void StopWriter() noexcept;
    void RemoveCreatedDirs() noexcept;

    std::string path_;
    std::size_t previewLimit_;
    std::unique_ptr<AtomicFileWriter> writer_;  // the writer thread's while it runs
    std::vector<std::string> createdDirs_;      // in creation order, outermost first
    std::vector<char> current_;                 // the block being filled
    std::string preview_;
    std::uint64_t received_ = 0;
    bool receivedAny_ = false;
    bool closed_ = false;
    bool committing_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<char>> queue_;
    std::exception_ptr failure_;
    bool finishing_ = false;          // no more blocks: flush and rename
    bool aborting_ = false;           // drop everything
    bool done_ = false;               // the writer has ended
    engine::HostIo::Token commitIo_;  // from StartCommit until the writer ends
    std::thread thread_;
};

}  // namespace Util
