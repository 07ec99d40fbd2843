#include "util/download_to_file.h"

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
    request.SetBodySink([download](std::span<const std::uint8_t> chunk) {
        return download->OnChunk(chunk.data(), chunk.size());
    });
    return download;
}

FileDownload::FileDownload(std::string path, std::size_t previewLimit)
    : path_(std::move(path)), previewLimit_(previewLimit) {}

FileDownload::~FileDownload() {
    if (!closed_) Discard();
}

void FileDownload::Open() {
    // Make the missing directory levels one by one, remembering them so a
    // failed download can take them away again.
    std::vector<std::string> missing;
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
}

bool FileDownload::OnChunk(const std::uint8_t* data, std::size_t size) noexcept {
    if (closed_ || failure_) return false;
    receivedAny_ = true;
    try {
        if (!writer_) Open();
        writer_->Write(data, size);
    } catch (...) {
        failure_ = std::current_exception();
        return false;
    }
    received_ += size;
    if (preview_.size() < previewLimit_) {
        preview_.append(reinterpret_cast<const char*>(data), std::min(size, previewLimit_ - preview_.size()));
    }
    return true;
}

void FileDownload::Commit() {
    if (closed_) throw std::logic_error("FileDownload: already committed or discarded");
    try {
        if (failure_) std::rethrow_exception(failure_);
        if (!writer_) Open();  // an empty body still makes an (empty) file
        writer_->Commit();
    } catch (...) {
        Discard();
        throw;
    }
    writer_.reset();
    closed_ = true;
}

void FileDownload::Discard() noexcept {
    closed_ = true;
    if (writer_) {
        writer_->Discard();
        writer_.reset();
    }
    // Deepest first; a directory that something else has filled meanwhile stays.
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) ::rmdir(it->c_str());
    createdDirs_.clear();
}

}  // namespace Util
