// The directory part of a path text, the way the file operations take it.
#pragma once

#include <string>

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

}  // namespace Util
