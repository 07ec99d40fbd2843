// `virelune dev`: runs a game of one's own from its scripts folder. It packs
// the folder, lays out packaged content with a version file, starts the
// development server on free ports (the update folder over HTTP, the game
// connection over TCP), and runs the game with their addresses as run
// settings; with --watch it packs and runs again when a script changes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/run_command.h"

namespace app {

struct DevOptions {
    std::filesystem::path scripts;  // the scripts folder to pack
    std::filesystem::path update;   // served over HTTP; empty: an empty folder
    std::filesystem::path content;  // copied into the packaged content; may be empty
    std::filesystem::path work;     // packaged content and fresh data; empty: under the cache directory
    std::vector<std::filesystem::path> protoFiles;
    bool watch = false;
};

extern const char* const kDevDescription;

// `runArgs` go to each `virelune run` as they are. Returns the exit status
// of the (last) run; 3 when the scripts do not pack.
int RunDev(const DevOptions& dev, const std::vector<std::string>& runArgs);

}  // namespace app
