// UnityHelper: paths, files and directories.
#include "unity_helper/unity_helper.h"

#include "engine/log.h"
#include "util/atomic_file.h"
#include "util/path_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void ThrowErrno(const char* what, const std::string& path, int err) {
    throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

using Util::CheckPathChars;

std::string Join(std::string_view left, std::string_view right) {
    CheckPathChars(left);
    CheckPathChars(right);
    if (left.empty()) return std::string(right);
    if (right.empty()) return std::string(left);
    if (right.front() == '/') return std::string(right);
    std::string out(left);
    if (left.back() != '/') out.push_back('/');
    out.append(right);
    return out;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path with "." and ".." resolved and symbolic links followed as far
// as the path exists, without a trailing separator: two texts naming the
// same place compare equal.
fs::path Resolved(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) p = fs::absolute(path).lexically_normal();
    if (p.has_filename() || p == p.root_path()) return p;
    return p.parent_path();  // "/a/b/" -> "/a/b"
}

bool IsWithin(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

void MoveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec.value() != EXDEV) throw fs::filesystem_error("cannot move file", from, to, ec);
    // Across file systems a move is a copy and a delete; a link stays a link.
    if (fs::is_symlink(from)) fs::copy_symlink(from, to);
    else fs::copy_file(from, to, fs::copy_options::none);
    fs::remove(from);
}

// Every entry under `root` that is not a directory, in walk order. A link
// counts as an entry of its own and is never followed, so a loop of links,
// or a link to a directory in or out of the tree, cannot lead the walk
// anywhere. Each directory or entry that cannot be read goes to
// `unreadable`, which may throw to end the walk or return to go on past it.
template <typename OnUnreadable>
std::vector<fs::path> EntriesOf(const fs::path& root, OnUnreadable unreadable) {
    std::vector<fs::path> entries;
    std::vector<fs::path> dirs{root};
    while (!dirs.empty()) {
        const fs::path dir = std::move(dirs.back());
        dirs.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code kindError;
            const fs::file_status kind = it->symlink_status(kindError);
            if (kindError) unreadable(it->path(), kindError);
            else if (fs::is_directory(kind)) dirs.push_back(it->path());
            else entries.push_back(it->path());
        }
        if (ec) unreadable(dir, ec);
    }
    return entries;
}

}  // namespace

std::string UnityHelper::CombineParts(std::span<const std::string_view> parts) {
    if (parts.empty()) throw std::out_of_range("Index was outside the bounds of the array.");
    if (parts.size() == 1) return std::string(parts[0]);
    std::string result(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) result = Join(result, parts[i]);
    return result;
}

std::optional<std::string> UnityHelper::CombinePath(std::span<const std::optional<std::string>> parts) {
    if (parts.empty()) throw std::out_of_range("Index was outside the bounds of the array.");
    if (parts.size() == 1) return parts[0];
    if (!parts[0]) throw std::invalid_argument("Value cannot be null. (Parameter 'path1')");
    std::string result = *parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (!parts[i]) throw std::invalid_argument("Value cannot be null. (Parameter 'path2')");
        result = Join(result, *parts[i]);
    }
    return result;
}

bool UnityHelper::FileExist(const std::string& path) {
    CheckPathChars(path);
    // A plain prefix test on purpose: only the data directory can be checked
    // with file operations; everything else is read through the loaders.
    if (!path.starts_with(persistentDataPath())) return true;
    return IsRegularFile(path);
}

void UnityHelper::MakeDir(const std::string& filePath) {
    CheckPathChars(filePath);
    std::string dir = Util::DirectoryName(filePath);
    if (dir.empty()) return;  // a bare file name lives in the current directory
    CreateDirectory(dir);
}

void UnityHelper::CreateDirectory(const std::string& path) {
    CheckPathChars(path);
    if (path.empty()) throw std::invalid_argument("Path cannot be the empty string.");
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    fs::create_directories(path);
}

void UnityHelper::CopyFile(const std::string& src, const std::string& dest) {
    CheckPathChars(src);
    CheckPathChars(dest);
    MakeDir(dest);
    fs::copy_file(src, dest, fs::copy_options::none);
}

void UnityHelper::MoveDir(const std::string& srcPath, const std::string& destPath) {
    // A failed move is a fault the scripts must hear of: the error level.
    try {
        CheckPathChars(srcPath);
        CheckPathChars(destPath);
        std::error_code ec;
        if (fs::is_directory(srcPath, ec)) MoveDirectory(srcPath, destPath);
    } catch (const std::exception& e) {
        engine::LogError(e.what());
    }
}

void UnityHelper::MoveDirectory(const std::string& srcPath, const std::string& destPath) {
    CheckPathChars(srcPath);
    CheckPathChars(destPath);
    // What cannot be read cannot be moved: the move stops before it starts.
    const std::vector<fs::path> files = EntriesOf(srcPath, [](const fs::path& p, std::error_code ec) {
        throw fs::filesystem_error("cannot read directory", p, ec);
    });
    // Plain concatenation: the remainder keeps its leading "/" when the
    // source had no trailing one.
    std::vector<std::string> targets;
    targets.reserve(files.size());
    for (const auto& file : files) {
        std::string from = file.string();
        targets.push_back(destPath + from.substr(std::min(srcPath.size(), from.size())));
    }
    // The source tree is removed at the end, so a destination inside it
    // (the source itself, a subfolder of it, or a name that the
    // concatenation puts back into it) would lose every file moved there.
    // Such a move is refused before anything is touched.
    const fs::path source = Resolved(srcPath);
    bool intoItself = IsWithin(Resolved(destPath), source);
    for (std::size_t i = 0; i < targets.size() && !intoItself; ++i) intoItself = IsWithin(Resolved(targets[i]), source);
    if (intoItself) {
        throw std::invalid_argument("MoveDir refused: " + destPath + " lies inside " + srcPath + "; nothing was moved");
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string from = files[i].string();
        const std::string& to = targets[i];
        std::string dir = Util::DirectoryName(to);
        if (!dir.empty()) CreateDirectory(dir);
        if (IsRegularFile(to)) {
            engine::LogFormat(engine::LogLevel::Info, "Delete : {0}", to);
            DeleteFile(to);
        }
        engine::LogFormat(engine::LogLevel::Info, "{0} : {1}", from, to);
        MoveFile(from, to);
    }
    fs::remove_all(srcPath);
}

void UnityHelper::WriteBytesToFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    CheckPathChars(path);
    MakeDir(path);
    Util::ReplaceFileAtomically(path, bytes);
}

void UnityHelper::WriteStringToFile(const std::string& path, std::string_view text) {
    WriteBytesToFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

UnityHelper::Bytes UnityHelper::ReadBytesToFile(const std::string& path) {
    CheckPathChars(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("cannot open file", path, errno);
    Bytes out;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        ThrowErrno("cannot read file", path, EISDIR);
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ThrowErrno("cannot read file", path, err);
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

void UnityHelper::DeleteFile(const std::string& path) {
    CheckPathChars(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowErrno("cannot delete file", path, errno);
}

void UnityHelper::DeleteDirectory(const std::string& dir) {
    CheckPathChars(dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    // The boot clears stale content with this: whatever it cannot read or
    // remove is reported and passed by, so the boot still starts a stage.
    auto passBy = [](const fs::path& p, std::error_code e) {
        engine::LogFormat(engine::LogLevel::Warning, "DeleteDirectory: {0} is left in place: {1}", p.string(),
                          e.message());
    };
    for (const auto& file : EntriesOf(dir, passBy)) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            passBy(file, std::error_code(errno, std::generic_category()));
    }
}
