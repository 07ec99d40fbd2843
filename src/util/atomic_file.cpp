#include "util/atomic_file.h"

#include "util/path_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace Util {

namespace {

// Small writes gather in a buffer; large ones bypass it.
constexpr std::size_t kBufferSize = 64 << 10;
constexpr std::size_t kDirectWrite = 8 << 10;
// Large files are pushed to write-back as they grow, so the final fsync has
// little left to do and the page cache does not pile up dirty pages.
constexpr std::uint64_t kWritebackStep = 8u << 20;
constexpr std::size_t kTempBaseLimit = 200;
constexpr std::size_t kSuffixLength = 12;

[[noreturn]] void ThrowErrno(const char* what, const std::string& path, int err) {
    throw std::filesystem::filesystem_error(what, std::filesystem::path(path),
                                            std::error_code(err, std::generic_category()));
}

std::string RandomSuffix() {
    thread_local std::mt19937_64 rng(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t v = rng();
    std::string s(kSuffixLength, '0');
    for (char& c : s) {
        c = kHex[v & 15];
        v >>= 4;
    }
    return s;
}

// "." + base + "." + 12 lowercase hex digits + ".tmp": the name of a
// temporary file of ours for a target whose (shortened) name is `base`.
bool IsOurTemporary(std::string_view name, std::string_view base) {
    const std::size_t length = 1 + base.size() + 1 + kSuffixLength + 4;
    if (name.size() != length || name[0] != '.' || name.substr(1, base.size()) != base) return false;
    if (name[1 + base.size()] != '.' || !name.ends_with(".tmp")) return false;
    for (char c : name.substr(2 + base.size(), kSuffixLength))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary files of writes to this target that were
// interrupted (the process was killed): each live writer holds a lock on its
// temporary file, and the system drops the lock when the writer dies, so a
// temporary that can be locked is stale. Files of other names stay.
void RemoveStaleTemporaries(const std::string& prefix, const std::string& base) {
    DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsOurTemporary(entry->d_name, base)) continue;
        std::string path = prefix + entry->d_name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// Whether `fd` is still the file named `path` (a cleaner may have removed
// the name between our create and our lock).
bool StillNamed(int fd, const std::string& path) {
    struct stat byFd, byName;
    return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byName) == 0 && byFd.st_ino == byName.st_ino &&
           byFd.st_dev == byName.st_dev;
}

void SyncDirectory(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the rename itself has happened; durability is best effort here
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::string target) : target_(std::move(target)) {
    CheckPathChars(target_);
    auto slash = target_.rfind('/');
    std::string prefix = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // A target name near the 255-byte limit must still leave room for the
    // temporary name's dot and suffix.
    if (base.size() > kTempBaseLimit) base.resize(kTempBaseLimit);
    RemoveStaleTemporaries(prefix, base);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = prefix + "." + base + "." + RandomSuffix() + ".tmp";
        // 0666 lets the umask decide, as a plain create would.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) ThrowErrno("cannot create temporary file", temp_, errno);
        if (fd_ < 0) continue;
        // The lock marks the temporary as in use until this writer ends or dies.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd_, temp_)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) ThrowErrno("cannot create temporary file", temp_, EEXIST);
    // A replaced file keeps its permission bits.
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 07777);
    buffer_.reserve(kBufferSize);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Write(const void* data, std::size_t size) {
    if (done_) throw std::logic_error("AtomicFileWriter: write after commit or discard");
    const char* p = static_cast<const char*>(data);
    if (size >= kDirectWrite) {
        // Pieces as large as a network read go straight to the file: a copy
        // through the buffer would cost more than the system call it saves.
        FlushBuffer();
        WriteAll(p, size);
    } else {
        if (buffer_.size() + size > kBufferSize) FlushBuffer();
        buffer_.insert(buffer_.end(), p, p + size);
    }
    written_ += size;
    if (written_ - synced_ >= kWritebackStep) {
        FlushBuffer();
        // Write-behind: start write-back of the newest step, then wait for
        // the step before it, which has had a whole step's time to reach the
        // disk. Dirty pages stay within two steps, and the final fsync only
        // waits for the tail.
        ::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(written_ - synced_),
                          SYNC_FILE_RANGE_WRITE);
        if (synced_ > 0)
            ::sync_file_range(fd_, static_cast<off_t>(settled_), static_cast<off_t>(synced_ - settled_),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        settled_ = synced_;
        synced_ = written_;
    }
}

void AtomicFileWriter::WriteAll(const char* p, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("cannot write temporary file", temp_, errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::FlushBuffer() {
    if (buffer_.empty()) return;
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}
void AtomicFileWriter::Commit() {
    if (done_) throw std::logic_error("AtomicFileWriter: commit after commit or discard");
    try {
        FlushBuffer();
        if (::fsync(fd_) != 0) ThrowErrno("cannot flush temporary file", temp_, errno);
        // The lock is held until the rename is done: closing first would let
        // another writer's cleaner take the temporary for a dead writer's.
        if (::rename(temp_.c_str(), target_.c_str()) != 0) ThrowErrno("cannot replace file", target_, errno);
        // The bytes were flushed and the file is in place: a failing close
        // cannot undo that, so it is no failure of the commit.
        ::close(fd_);
        fd_ = -1;
    } catch (...) {
        Discard();
        throw;
    }
    done_ = true;
    std::string dir = DirectoryName(target_);
    SyncDirectory(dir.empty() ? "." : dir);
}

void AtomicFileWriter::Discard() noexcept {
    if (done_) return;
    done_ = true;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    ::unlink(temp_.c_str());
}

void ReplaceFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    AtomicFileWriter writer(path);
    writer.Write(bytes);
    writer.Commit();
}

}  // namespace Util
