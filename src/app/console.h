// `virelune run --console`: Lua lines typed on standard input run in the main
// script environment between frames (in the host's own Update, before the
// game's), and what they return is logged, tables with their contents. An
// entry is first tried as an expression ("return " + text), then as a
// statement; a statement cut short goes on over the next lines. Lines typed
// before the main script has run (MainValue is known) wait for it. One-line helpers are globals of the
// environment: objects() lists the scene's root objects, types() the
// registered protobuf message types, globals() the script globals.
#pragma once

namespace app {

// Starts reading standard input (once per process; the reader thread lives
// until the process ends, since a blocked read cannot be called off).
void StartConsoleInput();

// Main thread: runs the lines read so far, if the main environment exists.
void RunConsoleLines();

}  // namespace app
