// Built-in text resources: files in a folder shipped beside the binary
// (EngineOptions::resourcesDir, default "resources" beside the executable).
// A resource is named by its path under the folder without the extension:
// "buildtime" is "buildtime.txt". Main thread only.
#pragma once

#include <optional>
#include <string>

namespace engine {

class Resources {
public:
    // The text of the resource, or nothing when there is none.
    static std::optional<std::string> LoadText(const std::string& name);
    // The folder in use (the current engine's, else the default).
    static std::string directory();
    // "resources" beside the running executable.
    static std::string DefaultDirectory();
};

// The directory of the running executable.
std::string ExecutableDirectory();

}  // namespace engine
