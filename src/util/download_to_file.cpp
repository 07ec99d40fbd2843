/*
 * Streams a web response to disk on a separate thread, so the receiving side does not wait for
 * each write. Chunks from the request gather into blocks, pass through a bounded queue to the
 * writer thread, and end in an AtomicFileWriter that renames the finished file into place. One
 * mutex and one condition variable guard the queue, the stop flags and the first failure; the
 * writer thread does not touch the gathering buffer or the preview. StartCommit ends the input,
 * commitDone can be polled, and Commit waits for the outcome and rethrows a failure.
 */
#include "util/download_to_file.h"

#include "engine/host_io.h"

#include "engine/web_request.h"
#include "util/path_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace Util {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::shared_ptr<FileDownload> FileDownload::Attach(engine::WebRequest& request, std::string path,
                                                   std::size_t previewLimit) {
    auto download = std::make_shared<FileDownload>(std::move(path), previewLimit);
    // The sink holds its own reference, so the download outlives a caller that drops the returned
    // pointer while the request still keeps the sink.
    request.SetBodySink(
        [download](std::span<const std::uint8_t> chunk) { return download->OnChunk(chunk.data(), chunk.size()); });
    return download;
}

FileDownload::FileDownload(std::string path, std::size_t previewLimit)
    : path_(std::move(path)), previewLimit_(previewLimit) {}

FileDownload::~FileDownload() {
    // A joinable std::thread must not be destroyed, so the thread is joined below even when the
    // download is already closed.
    if (!closed_) Discard();
    StopWriter();
}

void FileDownload::Open() {
    // Make the missing directory levels one by one, remembering them so a
    // failed download can take them away again.
    std::vector<std::string> missing;
    // Collects the deepest level first: with only x present for x/y/z/f, the list is x/y/z, x/y,
    // and the reverse pass below creates x/y before x/y/z.
    for (std::string dir = DirectoryName(path_); !dir.empty() && !IsDirectory(dir); dir = DirectoryName(dir)) {
        missing.push_back(dir);
        if (dir == "/") break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error("cannot create directory", *it,
                                                    std::error_code(errno, std::generic_category()));
        }
        createdDirs_.push_back(*it);
    }
    writer_ = std::make_unique<AtomicFileWriter>(path_);
    current_.reserve(kBlockSize);
    // Started last because the loop uses writer_; a joinable thread_ also tells OnChunk and
    // StartCommit that the file is open.
    thread_ = std::thread([this] { WriterLoop(); });
}

void FileDownload::Fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(error);
    changed_.notify_all();
}

bool FileDownload::writeFailed() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(failure_);
}

bool FileDownload::OnChunk(const std::uint8_t* data, std::size_t size) noexcept {
    if (closed_ || committing_ || writeFailed()) return false;
    receivedAny_ = true;
    try {
        if (!thread_.joinable()) Open();
        const char* p = reinterpret_cast<const char*>(data);
        std::size_t left = size;
        while (left > 0) {
            std::size_t n = std::min(left, kBlockSize - current_.size());
            current_.insert(current_.end(), p, p + n);
            p += n;
            left -= n;
            if (current_.size() == kBlockSize) PushBlock();
        }
    } catch (...) {
        Fail(std::current_exception());
        return false;
    }
    received_ += size;
    if (preview_.size() < previewLimit_) {
        // With a limit of 10, two chunks of 8 bytes add 8 and then 2.
        preview_.append(reinterpret_cast<const char*>(data), std::min(size, previewLimit_ - preview_.size()));
    }
    return !writeFailed();
}

void FileDownload::PushBlock() {
    std::vector<char> block;
    block.reserve(kBlockSize);
    block.swap(current_);
    std::unique_lock lock(mutex_);
    // Back-pressure: the disk is this far behind, so wait for it.
    changed_.wait(lock, [&] { return queue_.size() < kQueuedBlocks || failure_ || done_; });
    if (failure_ || done_) return;
    queue_.push_back(std::move(block));
    changed_.notify_all();
}

void FileDownload::WriterLoop() {
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || finishing_ || aborting_ || failure_; });
        // A failure on the receiving side means the body is incomplete.
        if (aborting_ || failure_) break;
        // Blocks still queued are written before this test can succeed, so finishing_ does not cut
        // the body short.
        if (queue_.empty()) {  // finishing, everything written
            lock.unlock();
            try {
                writer_->Commit();
            } catch (...) {
                lock.lock();
                if (!failure_) failure_ = std::current_exception();
                MarkDoneLocked();
                return;
            }
            lock.lock();
            MarkDoneLocked();
            return;
        }
        // The lock is released around the write, so the receiver can queue more blocks meanwhile;
        // the freed slot wakes a PushBlock that waits.
        std::vector<char> block = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
        lock.unlock();
        try {
            writer_->Write(block.data(), block.size());
        } catch (...) {
            writer_->Discard();
            lock.lock();
            if (!failure_) failure_ = std::current_exception();
            MarkDoneLocked();
            return;
        }
    }
    writer_->Discard();
    std::lock_guard lock(mutex_);
    MarkDoneLocked();
}

// Needs mutex_ held. Each exit of WriterLoop passes through here, or a Commit waiting on done_
// would hang.
void FileDownload::MarkDoneLocked() {
    done_ = true;
    commitIo_.reset();
    changed_.notify_all();
}

void FileDownload::StartCommit() {
    if (closed_) throw std::logic_error("FileDownload: already committed or discarded");
    if (committing_) return;
    committing_ = true;
    try {
        // An empty body still makes an (empty) file, but not after a failure:
        // a retried open would put that empty file over the target.
        if (!thread_.joinable() && !writeFailed()) Open();
        if (!current_.empty()) PushBlock();
    } catch (...) {
        Fail(std::current_exception());
    }
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) done_ = true;  // no writer to wait for
    // Until the writer has put the file in place, a reproducible run waits
    // for it before the next frame.
    if (!done_) commitIo_ = engine::HostIo::Begin("writing " + path_);
    // Set after the last partial block is queued, since the writer commits as soon as it sees
    // finishing_ with an empty queue.
    finishing_ = true;
    changed_.notify_all();
}

bool FileDownload::commitDone() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void FileDownload::Commit() {
    StartCommit();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }
    StopWriter();
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        failure = failure_;
    }
    if (failure) {
        Discard();
        std::rethrow_exception(failure);
    }
    writer_.reset();
    closed_ = true;
}

void FileDownload::StopWriter() noexcept {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        if (!done_) aborting_ = true;
        changed_.notify_all();
    }
    thread_.join();
}

void FileDownload::Discard() noexcept {
    if (closed_) return;
    closed_ = true;
    // The thread must end first, as it uses writer_ without holding the lock.
    StopWriter();
    if (writer_) {
        writer_->Discard();  // no-op when the writer had already put the file in place
        writer_.reset();
    }
    RemoveCreatedDirs();
}

void FileDownload::RemoveCreatedDirs() noexcept {
    // Deepest first; a directory that something else has filled meanwhile stays.
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) ::rmdir(it->c_str());
    createdDirs_.clear();
}

}  // namespace Util
