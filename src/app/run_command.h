// `virelune run`: starts the first scene with `Main` and runs the player loop
// until the scripts quit, a bound given on the command line is reached, or the
// process is asked to stop. Every ending is graceful.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "liveview/viewer_message.h"

namespace app {

// A life-cycle event injected at a frame (`--event FRAME:NAME`, or
// `--event main:FRAME:NAME` counted from the start of the main stage).
struct RunEvent {
    std::int64_t frame = 0;  // 1 is the first frame of the run (of the main stage: the frame after its start)
    engine::EngineEvent kind = engine::EngineEvent::Quit;
    bool fromMainStage = false;
};

// Parses "[main:]FRAME:NAME" (NAME one of back, pause, resume, quit, reset; FRAME >= 1).
std::optional<RunEvent> ParseRunEvent(std::string_view text);

// Exit statuses of `virelune run` (and `virelune dev`), as --help lists them.
enum RunStatus : int {
    kRunEnded = 0,            // the game ran and ended: scripts quit, a bound, a signal
    kRunCouldNotStart = 1,    // the host itself could not start (its directories)
    kRunBadCommandLine = 2,   // also a log file that cannot be opened
    kRunStageFailed = 3,      // a script stage failed to start (code archive, module, script error, no MainValue)
    kRunScriptErrors = 4,     // --strict: a script error reached the host
    kRunSnapshotMissed = 5,   // a --snapshot or --expect-snapshot frame never came
    kRunSnapshotDiffers = 6,  // an --expect-snapshot picture differs from its golden one (or it cannot be read)
};

// `--expect-snapshot FRAME:GOLDEN.png[:TOLERANCE]`: the frame compared with a
// golden picture; a pixel differs when a channel is more than TOLERANCE
// (0 to 255, default 0) away.
struct ExpectedSnapshot {
    std::int64_t frame = 0;
    std::filesystem::path golden;
    int tolerance = 0;
};

struct RunOptions {
    std::filesystem::path packaged;  // packaged content directory
    std::filesystem::path data;      // persistent data directory
    std::filesystem::path cache;     // temporary cache directory
    std::optional<std::int64_t> frames;
    std::optional<double> seconds;  // of game time
    std::optional<double> delta;    // fixed game time per frame, frames back to back
    double ioWait = 10.0;           // --delta: real seconds a frame waits for host I/O in flight
    bool unthrottled = false;       // frames back to back on the real clock
    bool editor = false;
    std::string language;           // engine language name; empty: the engine's default
    std::filesystem::path codeKey;  // public key installed code archives must be signed with; empty: the build's
    std::filesystem::path logFile;
    engine::LogLevel logLevel = engine::LogLevel::Info;
    std::vector<RunEvent> events;
    std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE
    std::filesystem::path device;                               // device profile (JSON); empty: the default device
    std::filesystem::path input;                                // timed pointer and key events (engine/ui/input_file.h)
    int screenWidth = 0;                                        // --screen WxH; 0: the device's, else 1080x1920
    int screenHeight = 0;
    // --snapshot FRAME:FILE.png: the canvas drawn at the end of that frame.
    std::vector<std::pair<std::int64_t, std::filesystem::path>> snapshots;
    bool snapshotOutlines = false;
    std::vector<ExpectedSnapshot> expectedSnapshots;
    // --view [HOST:]PORT: the live view (liveview/live_view.h); a --delta run
    // is then paced to real time, so it can be watched.
    std::optional<liveview::ViewAddress> view;
    bool systemLuaModules = false;        // keep Lua's own module searchers after the archive
    bool strict = false;                  // script errors fail the run; misspelt host members are errors
    bool console = false;                 // Lua lines from standard input run in the main environment
    std::filesystem::path reloadModules;  // changed main-stage modules here are reloaded (live_reload.h)
    double hotfixTimeout =
        30.0;  // game seconds a hotfix stage may run without Complete (then a warning; --strict: status 3)
    // --debug [HOST:]PORT: the Debug Adapter Protocol server (src/debugger/).
    std::string debugHost = "127.0.0.1";
    std::optional<std::uint16_t> debugPort;
    bool debugWait = false;         // hold the first script until the client's configurationDone
    std::filesystem::path scripts;  // the folder the code archive was packed from (names files)
    std::filesystem::path profile;  // --profile FILE: where the time went, as speedscope JSON
    bool frameStats = false;        // --frame-stats: frame time percentiles, collector time, bytes per frame
    bool javaStart = false;         // --start java: Java starts first and loads the layer (java_start.h)
    // Who turns the frame loop: called with one turn of it (false once the
    // run is over), it calls that until the end. Empty: the host's own loop.
    // The Java start's game thread turns it from Java.
    std::function<void(const std::function<bool()>& turn)> drive;
};

// Parses "[HOST:]PORT" (HOST an IP address, default 127.0.0.1; PORT up to
// 65535, 0 for a free one that the log names) into the host and the port.
std::optional<std::pair<std::string, std::uint16_t>> ParseDebugAddress(std::string_view text);

// The game time a --delta run without --frames or --seconds ends after.
inline constexpr double kDefaultDeltaSeconds = 600;

// Parses "WIDTHxHEIGHT" (each 1 to 16384).
std::optional<std::pair<int, int>> ParseScreenSize(std::string_view text);
// Parses "FRAME:FILE.png" (FRAME >= 1, a file name ending in .png).
std::optional<std::pair<std::int64_t, std::filesystem::path>> ParseSnapshot(std::string_view text);
// Parses "FRAME:GOLDEN.png" or "FRAME:GOLDEN.png:TOLERANCE" (0 to 255).
std::optional<ExpectedSnapshot> ParseExpectedSnapshot(std::string_view text);

// The defaults: the sample content beside the program, and the data and cache
// directories of the XDG base-directory convention.
std::filesystem::path DefaultPackagedDir();
std::filesystem::path DefaultDataDir();
std::filesystem::path DefaultCacheDir();

// The directory that holds the running program (where the sample content and
// the built-in resources are laid out): the folder of the layer's library
// when Java has loaded it, else the program's.
std::filesystem::path ProgramDir();
void SetProgramDir(std::filesystem::path dir);

// Whether `name` is one of the engine's system-language names, and the list
// of them for messages.
bool IsKnownLanguage(std::string_view name);
std::string KnownLanguages();

// Runs the game; returns the process exit status (RunStatus). The last log
// line says why the run ended, with the frame count and the game time.
int RunGame(const RunOptions& options);

// The lines of --help that list the exit statuses.
const char* RunStatusHelp();

}  // namespace app
