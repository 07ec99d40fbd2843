#include "interop/detail/class_archive.h"

#include <system_error>

namespace interop::detail {

bool ClassArchiveUsable(const std::filesystem::path& archive) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(archive, ec);
    return !ec && size > 0;
}

}  // namespace interop::detail
