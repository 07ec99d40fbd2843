// A temporary directory that removes itself (and everything in it) when it
// goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path() / relative, as text.
    std::string Path(std::string_view relative) const;
    // Writes a file under the directory (creating missing directories); returns its path.
    std::string WriteFile(std::string_view relative, std::string_view content) const;
    // Creates a zip archive under the directory from (entry name, content) pairs.
    std::string WriteZip(std::string_view relative,
                         const std::vector<std::pair<std::string, std::string>>& entries) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace support
