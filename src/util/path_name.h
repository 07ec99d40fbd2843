// The directory part of a path text, the way the file operations take it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace Util {

// Everything before the last "/", without the separators right before it:
// "/a/b/c.txt" gives "/a/b", "/x" gives "/", a bare name gives "".
inline std::string DirectoryName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    while (slash > 0 && path[slash - 1] == '/') --slash;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Refuses a path holding a NUL byte with std::invalid_argument "Illegal
// characters in path.": the system would see the name end there and work on
// another file than the one named.
inline void CheckPathChars(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) throw std::invalid_argument("Illegal characters in path.");
}

}  // namespace Util
