// Input files for headless runs come from the user. Any bytes must parse into
// events or fail with InputFileError, never crash.
#include <cstdint>
#include <string>

#include "engine/ui/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> warnings;
    try {
        (void)engine::ui::ParseInput(std::string(reinterpret_cast<const char*>(data), size), "fuzz", 1080, 1920,
                                     &warnings);
    } catch (const engine::ui::InputFileError&) {}
    return 0;
}
