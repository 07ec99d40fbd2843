// Version files come from the package and from the device's data directory,
// and may hold anything. Reading one must always give two non-negative
// 32-bit numbers, and never hang or crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "boot/main_behaviour.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int minor = -1, major = -1;
    Main::SplitVersion(text, minor, major);
    // Both numbers come from runs of decimal digits (or are zero when they
    // do not parse), so neither can be negative.
    if (minor < 0 || major < 0) std::abort();
    return 0;
}
