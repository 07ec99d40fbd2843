// `virelune run --start java`: the game started the way a phone starts it.
// The program only starts Java, as Android's app process does; Java makes
// the app's class loader, starts the launcher (org.virelune.engine.
// GameLauncher, where the game's activity stands), which loads the layer's
// library (libvirelune.so beside the program) with System.loadLibrary and
// turns the frame loop from a game thread of its own. From JNI_OnLoad on,
// the layer takes the path of the headless start.
#pragma once

#include <string>
#include <vector>

namespace app {

// Replaces this process with the Java VM running the game with `runArgs`
// (virelune run's arguments, less --start). Returns only when Java cannot be
// started, with the exit status, having said why.
int StartInJava(const std::vector<std::string>& runArgs);

}  // namespace app
