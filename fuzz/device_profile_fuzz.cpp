// Device profiles come from files a person writes (`virelune run --device`).
// Any text must load or be refused with a DeviceProfileError naming the
// file, never crash or throw anything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/device_sections.h"
#include "engine/device_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto sections = app::DeviceSections();
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("device-profile-fuzz-" + std::to_string(::getpid()) + ".json");
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        // An empty input may come as a null pointer, which fwrite must not see.
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        std::abort();
    }
    try {
        (void)engine::DeviceProfile::Load(file, sections);
    } catch (const engine::DeviceProfileError& e) {
        if (std::string(e.what()).rfind(file.string() + ": ", 0) != 0) std::abort();  // must name the file
    }
    return 0;
}
