/*
 * Compares file times to decide whether the archive can be used; a file error counts as no.
 */
#include "interop/detail/class_archive.h"

#include <system_error>

namespace interop::detail {

bool ClassArchiveUsable(const std::filesystem::path& archive, const std::vector<std::string>& jars) {
    std::error_code ec;
    const auto made = std::filesystem::last_write_time(archive, ec);
    // An empty archive is refused like a missing one.
    if (ec || std::filesystem::file_size(archive, ec) == 0 || ec) return false;
    for (const auto& jar : jars) {
        const auto changed = std::filesystem::last_write_time(jar, ec);
        if (ec || changed > made) return false;
    }
    return true;
}

}  // namespace interop::detail
