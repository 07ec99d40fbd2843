// The `virelune` command line, for the program's main() and for the layer's
// library once Java has loaded it (which runs `virelune run`'s arguments).
#pragma once

#include <functional>

#include "app/run_command.h"

namespace app {

// Parses and runs a command line (argv[0] the program); returns the exit
// status. `prepareRun` sees a run's options before the run starts.
int Command(int argc, char** argv, const std::function<void(RunOptions&)>& prepareRun = {});

}  // namespace app
