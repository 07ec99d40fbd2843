// The class-data archive of the layer's own jars: the build dumps the classes
// of the interop and the device into it, and every process maps it shared, so
// their parsed classes count once across many clients on one machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace interop::detail {

// Whether the VM should be given the archive for these jars: it exists and is
// no older than any of them. A missing archive given to the VM turns off the
// JDK's own shared archive as well, and an archive older than a jar it holds
// is refused, so neither is passed on.
bool ClassArchiveUsable(const std::filesystem::path& archive, const std::vector<std::string>& jars);

}  // namespace interop::detail
