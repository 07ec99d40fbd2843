/*
 * Answers file and jar:file locations from the local disk, the latter by reading one entry of a
 * zip package. ReadJob wraps a request in a job that picks the reader by prefix, and the reader
 * streams its bytes through BodyFeed. Failures travel in the request's error_, which the job
 * checks before it completes the request.
 */
#include "engine/web/local_reads.h"
#include "engine/asset_archive.h"

#include "engine/web/body_feed.h"
#include "engine/web_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace engine::web {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Turns "%41" into "A". A "%" without two hex digits after it is copied as it stands, so malformed
// input never fails.
std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// "file:///a/b" -> "/a/b" (percent-decoded; "localhost" as host accepted).
std::string FilePathOf(std::string_view url) {
    std::string_view rest = url.substr(std::strlen("file://"));
    if (StartsWith(rest, "localhost/")) rest.remove_prefix(std::strlen("localhost"));
    return PercentDecode(rest);
}

// A NUL byte (also "%00" decoded) would make the system open another file.
bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

bool LocalReads::Handles(std::string_view url) { return StartsWith(url, "jar:file://") || StartsWith(url, "file://"); }

std::function<void()> LocalReads::ReadJob(std::shared_ptr<WebRequest> request) {
    // The captured shared_ptr keeps the request alive until the job has run, even if its sender
    // lets go of it.
    return [request] {
        WebRequest& r = *request;
        if (r.done_) return;  // aborted before its turn
        if (StartsWith(r.url_, "jar:file://")) ReadPackageEntry(r);
        else ReadFile(r);
        // Chunks may already have been kept when the error came, so this has to happen before
        // Complete.
        if (!r.error_.empty()) BodyFeed::DropBody(r);
        BodyFeed::Complete(r);
    };
}

void LocalReads::ReadFile(WebRequest& r) {
    std::string path = FilePathOf(r.url_);
    const std::string failure = "Cannot read file: " + path;
    if (HasNul(path)) {
        r.error_ = failure;
        return;
    }
    // "+" stands for a space in escaped locations; a file that really has
    // "+" in its name is found first.
    std::error_code ec;
    if (path.find('+') != std::string::npos && !std::filesystem::exists(path, ec)) {
        std::string spaced = path;
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        if (std::filesystem::exists(spaced, ec)) path = spaced;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Asking the open descriptor, not the path, describes the very file that will be read.
    // Directories need their own test because opening one read-only succeeds.
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        r.error_ = failure;
        return;
    }
    r.responseCode_.store(200, std::memory_order_relaxed);
    // Only a regular file's st_size tells how many bytes will come; for a pipe, say, the expected
    // size stays unset.
    if (S_ISREG(st.st_mode)) r.expected_.store(st.st_size, std::memory_order_relaxed);
    BodyFeed::FeedFrom(
        r,
        [fd](char* buffer, std::size_t size) -> std::int64_t {
            for (;;) {
                ssize_t n = ::read(fd, buffer, size);
                // A signal can interrupt the read before any byte arrives; without the retry that
                // would pass for a failed read.
                if (n < 0 && errno == EINTR) continue;
                return n;
            }
        },
        failure);
    ::close(fd);
}

void LocalReads::ReadPackageEntry(WebRequest& r) {
    std::string_view rest = std::string_view(r.url_).substr(std::strlen("jar:file://"));
    // The split comes before decoding, so an escaped "%21/" inside the package path is not taken
    // for the separator. "/a/b.zip!/c/d.txt" gives "/a/b.zip" and "c/d.txt".
    std::size_t bang = rest.find("!/");
    if (bang == std::string_view::npos) {
        r.error_ = "Malformed jar location: " + r.url_;
        return;
    }
    std::string zipPath = PercentDecode(rest.substr(0, bang));
    std::string entry = PercentDecode(rest.substr(bang + 2));
    int code = 0;
    zip_t* zip = HasNul(zipPath) || HasNul(entry) ? nullptr : zip_open(zipPath.c_str(), ZIP_RDONLY, &code);
    if (!zip) {
        r.error_ = "Cannot open package: " + zipPath;
        return;
    }
    zip_file_t* file = zip_fopen(zip, entry.c_str(), 0);
    if (!file) {
        r.error_ = "No entry " + entry + " in package " + zipPath;
        zip_discard(zip);
        return;
    }
    // The bound an asset archive holds its entries to: a small entry that
    // inflates to gigabytes is refused, whatever size its header claims.
    constexpr std::uint64_t kLimit = AssetArchive::kMaxEntryBytes;
    const std::string tooLarge =
        "Entry " + entry + " in package " + zipPath + " is larger than " + std::to_string(kLimit) + " bytes";
    zip_stat_t st;
    zip_stat_init(&st);
    // Refuses early when the declared size is already too large; the count kept while reading
    // covers a size that is absent or understated.
    if (zip_stat(zip, entry.c_str(), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > kLimit) {
        r.error_ = tooLarge;
        zip_fclose(file);
        zip_discard(zip);
        return;
    }
    r.responseCode_.store(200, std::memory_order_relaxed);
    std::uint64_t total = 0;
    bool over = false;
    BodyFeed::FeedFrom(
        r,
        [&](char* buffer, std::size_t size) -> std::int64_t {
            const zip_int64_t got = zip_fread(file, buffer, size);
            // The chunk that crosses the limit is not handed on, while a total of exactly kLimit
            // still passes. The -1 stops FeedFrom as a failed read would.
            if (got > 0 && (total += static_cast<std::uint64_t>(got)) > kLimit) {
                over = true;
                return -1;
            }
            return got;
        },
        "Cannot read entry " + entry + " in package " + zipPath);
    // Replaces the general read error that FeedFrom set for the -1, so the caller learns the real
    // reason.
    if (over) r.error_ = tooLarge;
    // The entry is closed before its archive. zip_discard then frees the archive without trying to
    // write anything back.
    zip_fclose(file);
    zip_discard(zip);
}

}  // namespace engine::web
