// The `virelune` command line: `run` plays the game headless, `pack` builds and
// lists code archives, `reference` writes the script author's reference of the
// host classes. A bad command line prints a message and exits 2.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/command.h"
#include "app/dev_command.h"
#include "app/java_start.h"
#include "app/pack_command.h"
#include "app/reference_command.h"
#include "app/run_command.h"
#include "bindings/all_bindings.h"
#include "liveview/viewer_message.h"
#include "script/code_signature.h"
#include "unity_helper/main_value.h"

namespace {

// Shared by the three places that refuse a command line: UnknownCommand, the conflicts RunPack
// finds, and Command itself, which folds the parser's own nonzero codes into this one value.
constexpr int kUsageError = 2;

// The option's type name says what is expected; the validator's own name
// would repeat it in the help text.
CLI::Validator Quiet(CLI::Validator validator) {
    // The parameter is a copy, so clearing its description leaves the library's shared
    // CLI::ExistingDirectory as it was for other users.
    validator.description("");
    return validator;
}

// A frame count in plain decimal, 1 or more. The text is rewritten to its
// canonical form, because the option's own conversion would read "020" as
// octal and a number beyond 64 bits without complaint.
CLI::Validator FrameCount() {
    // CLI11 takes an empty returned string as acceptance and any other text as the error to show.
    // The rewritten text reaches the option only when this is attached with transform(); check()
    // runs the function on a copy, and the octal reading would come back.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::int64_t value = 0;
            const char* end = text.data() + text.size();
            // from_chars reads base 10 here whatever the leading zeros, takes no leading plus or
            // space, and reports a number that does not fit. "020" gives 20, "9223372036854775808"
            // sets ec, and "12x" stops at the x, so stop differs from end.
            auto [stop, ec] = std::from_chars(text.data(), end, value);
            if (text.empty() || ec != std::errc() || stop != end || value < 1)
                return "expected a whole number of frames from 1 to " +
                       std::to_string(std::numeric_limits<std::int64_t>::max()) + ", got '" + text + "'";
            // "020" leaves here as "20", which the option's conversion can no longer take for
            // octal.
            text = std::to_string(value);
            return {};
        },
        "");
}

// A finite number of seconds above 0 ("nan" and "inf" are refused).
CLI::Validator PositiveSeconds() {
    // Like FrameCount, this has to be attached with transform() for the rewritten number to be the
    // one that is stored.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            const char* end = text.data() + text.size();
            // from_chars accepts "nan" and "inf" as valid doubles, so the isfinite test below has
            // to refuse them. A NaN would also slip past value <= 0, since comparing it gives
            // false. "1e999" is caught earlier, through ec.
            auto [stop, ec] = std::from_chars(text.data(), end, value);
            if (text.empty() || ec != std::errc() || stop != end || !std::isfinite(value) || value <= 0)
                return "expected a number of seconds above 0, got '" + text + "'";
            // fmt writes the shortest text that reads back as the same double, so nothing is lost:
            // "1e-3" becomes "0.001" and "0.50" becomes "0.5".
            text = fmt::format("{}", value);
            return {};
        },
        "");
}

// Ends with a newline because AddRun appends app::RunStatusHelp() directly to it to make the
// footer of the run command.
const char* kRunDescription =
    "Starts the first scene with the boot behaviour and runs the player loop: boot, the hotfix\n"
    "stage, then the main scripts, until the scripts quit, a bound below is reached, a script\n"
    "stage fails to start, or the process gets SIGINT, SIGTERM or SIGHUP. Every ending delivers the\n"
    "application-quit events, destroys every object and logs one last line saying why the run\n"
    "ended, with the frame count and the game time.\n"
    "Without --delta or --unthrottled the game runs in real time at the target frame rate. With\n"
    "--delta the run is reproducible: no frame begins while host I/O the scripts started is in\n"
    "flight (up to --io-wait), so the same scripts, content and server give the same log.\n"
    "Each log entry is one line on standard output: [info] text, [warning] text, [error] text.\n";

// The validators of the run's option texts: each parses as the run will, and
// says what it expected.
CLI::Validator LanguageName() {
    // The test and the list in the message both come from app, so a newly known language needs no
    // change here.
    return CLI::Validator(
        [](std::string& name) -> std::string {
            return app::IsKnownLanguage(name) ? std::string()
                                              : "unknown language '" + name + "' (" + app::KnownLanguages() + ")";
        },
        "");
}

// An existing regular file. A FIFO or a device would block the start in its
// first read, before anything can say why.
std::string RegularFileError(const std::string& path) {
    // stat looks at the path without opening it, so asking about a FIFO does not block. It follows
    // symbolic links, so a link that leads to a regular file passes.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "File does not exist: " + path;
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    return {};
}

// For options whose file is read later, --device and --input: the path itself is stored, and what
// the file holds is not looked at here.
CLI::Validator RegularFile() {
    return CLI::Validator([](std::string& path) { return RegularFileError(path); }, "");
}

CLI::Validator CodeKeyFile() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            // The kind of file is settled before PublicFromFile reads it, because reading a FIFO
            // would hang the command line with no message.
            if (auto error = RegularFileError(path); !error.empty())
                return "cannot use the code key " + path + ": " + error;
            try {
                // Loaded just to learn whether it is a usable public key; the result is dropped
                // and the option keeps the path. A std::invalid_argument from it becomes the usage
                // message, so a bad key stops the program before the game starts.
                script::CodeKey::PublicFromFile(path);
                return {};
            } catch (const std::invalid_argument& e) {
                return "cannot use the code key " + path + ": " + e.what();
            }
        },
        "");
}

// The parsed event is thrown away and the text kept. ToRunOptions parses it again with the same
// function and dereferences the result without a test, so the two places must go on using the same
// parser. This holds for the other texts checked with an app::Parse function too.
CLI::Validator RunEventText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return app::ParseRunEvent(text) ? std::string()
                                            : "expected [main:]FRAME:NAME with FRAME >= 1 and NAME one "
                                              "of back, pause, resume, quit, reset, got '" +
                                                  text + "'";
        },
        "");
}

// Only the key has to be non-empty: "A=" is accepted with an empty value, while "=b" (eq is 0) and
// "A" (no sign at all) are refused.
CLI::Validator SettingText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            auto eq = text.find('=');
            return eq != std::string::npos && eq > 0 ? std::string() : "expected KEY=VALUE, got '" + text + "'";
        },
        "");
}

// The limits in the message are words only; the test is made by app::ParseScreenSize, so a change
// of range there needs this text changed as well.
CLI::Validator ScreenSizeText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return app::ParseScreenSize(text) ? std::string()
                                              : "expected WIDTHxHEIGHT, each 1 to 16384, got '" + text + "'";
        },
        "");
}

// Runs on each value of the repeatable --snapshot, so one bad text refuses the whole line before a
// frame is drawn.
CLI::Validator SnapshotText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return app::ParseSnapshot(text)
                       ? std::string()
                       : "expected FRAME:FILE.png with FRAME >= 1 and a name ending in .png, got '" + text + "'";
        },
        "");
}

// The tolerance is optional in the text, and app::ParseExpectedSnapshot handles both forms, here
// and again in ToRunOptions.
CLI::Validator ExpectedSnapshotText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return app::ParseExpectedSnapshot(text) ? std::string()
                                                    : "expected FRAME:GOLDEN.png or FRAME:GOLDEN.png:TOLERANCE "
                                                      "with FRAME >= 1 and TOLERANCE 0 to 255, got '" +
                                                          text + "'";
        },
        "");
}

// Uses the live view's own parser, where --debug has a separate one in app; the two messages
// differ in what they say about HOST.
CLI::Validator ViewAddressText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return liveview::ParseViewAddress(text)
                       ? std::string()
                       : "expected [HOST:]PORT with PORT 0 (any free one) to 65535, got '" + text + "'";
        },
        "");
}

// Refusing the address here gives a usage error before the run starts, and lets ToRunOptions
// unpack the host and port without a test.
CLI::Validator DebugAddressText() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return app::ParseDebugAddress(text) ? std::string()
                                                : "expected [HOST:]PORT with HOST an IP address and PORT 0 "
                                                  "(any free one) to 65535, got '" +
                                                      text + "'";
        },
        "");
}

// What `virelune run` reads: the options that parse straight into RunOptions,
// and the texts that become RunOptions once the whole line has parsed.
struct RunCommandLine {
    // The parser holds references to this and the fields below from AddRun until the parse is
    // over, so the object must stay alive and in place for that long.
    app::RunOptions options;
    // One entry for each value given, in command-line order, and ToRunOptions keeps that order.
    std::vector<std::string> events, settings, snapshots, expected;
    // Has to start as a valid name, as the check looks only at a text the user gives.
    std::string logLevel = "info";
    // Empty means not given, here and in the two texts below; ToRunOptions then leaves the
    // matching fields of RunOptions untouched.
    std::string screen;
    std::string debug;
    std::string view;

    // Callable only on an rvalue, because it moves the options out and appends to their lists: a
    // second call would work on a moved-from object.
    app::RunOptions ToRunOptions() &&;
};

// Needs a line that parsed without error. The validators have accepted each text by then, which is
// what makes the unchecked dereferences below valid.
app::RunOptions RunCommandLine::ToRunOptions() && {
    for (const auto& text : events) options.events.push_back(*app::ParseRunEvent(text));
    // tie assigns by position, so the parser's first value becomes the width: "720x1280" gives
    // width 720 and height 1280.
    if (!screen.empty()) std::tie(options.screenWidth, options.screenHeight) = *app::ParseScreenSize(screen);
    for (const auto& text : snapshots) options.snapshots.push_back(*app::ParseSnapshot(text));
    for (const auto& text : expected) options.expectedSnapshots.push_back(*app::ParseExpectedSnapshot(text));
    if (!debug.empty()) std::tie(options.debugHost, options.debugPort) = *app::ParseDebugAddress(debug);
    // The optional is stored whole, not unpacked as for --debug, so options.view itself can tell
    // whether a live view was asked for.
    if (!view.empty()) options.view = liveview::ParseViewAddress(view);
    for (const auto& text : settings) {
        // Splits at the first sign, the one SettingText tested, so a value may contain more of
        // them: "URL=a=b" gives key "URL" and value "a=b".
        auto eq = text.find('=');
        options.settings.emplace_back(text.substr(0, eq), text.substr(eq + 1));
    }
    // Info is the fallback branch, but the IsMember check on --log-level lets through just "info",
    // "warning" and "error", so a misspelt level never ends up there.
    options.logLevel = logLevel == "error"     ? engine::LogLevel::Error
                       : logLevel == "warning" ? engine::LogLevel::Warning
                                               : engine::LogLevel::Info;
    // The defaults are filled in after the parse, so an empty path up to here means the user gave
    // none. The existing-directory check on --packaged therefore does not cover the default.
    if (options.packaged.empty()) options.packaged = app::DefaultPackagedDir();
    if (options.data.empty()) options.data = app::DefaultDataDir();
    if (options.cache.empty()) options.cache = app::DefaultCacheDir();
    // options is a member, not a local variable, so a plain return would copy it; the move is
    // needed to hand it over.
    return std::move(options);
}

// The run's options by group, in the order --help lists them.
void AddRunDirectories(CLI::App& run, app::RunOptions& options) {
    // This is the one directory of the three that must exist when the line is parsed. The data and
    // cache paths are taken as given.
    run.add_option("--packaged", options.packaged,
                   "Packaged content directory (default: the sample beside the program)")
        ->check(Quiet(CLI::ExistingDirectory))
        ->type_name("DIR");
    run.add_option("--data", options.data,
                   "Persistent data directory (default: $XDG_DATA_HOME/virelune or ~/.local/share/virelune)")
        ->type_name("DIR");
    run.add_option("--cache", options.cache,
                   "Temporary cache directory (default: $XDG_CACHE_HOME/virelune or ~/.cache/virelune)")
        ->type_name("DIR");
}

// The numbers here use transform() rather than check(), so that the canonical text of FrameCount
// and PositiveSeconds is what gets converted.
void AddRunClock(CLI::App& run, app::RunOptions& options) {
    run.add_option("--frames", options.frames, "Stop after N frames")->transform(FrameCount())->type_name("N");
    run.add_option("--seconds", options.seconds, "Stop once S seconds of game time have passed")
        ->transform(PositiveSeconds())
        ->type_name("S");
    // The pointer is kept to tie this option to --unthrottled below. The default length in the
    // help comes from app::kDefaultDeltaSeconds, so the text follows the constant.
    auto* delta =
        run.add_option("--delta", options.delta,
                       "Advance the game clock by exactly SECONDS per frame, frames back to back; without --frames or "
                       "--seconds the run ends after " +
                           fmt::format("{}", app::kDefaultDeltaSeconds) + " s of game time")
            ->transform(PositiveSeconds())
            ->type_name("SECONDS");
    run.add_option("--io-wait", options.ioWait,
                   "With --delta: the longest a frame waits for host I/O in flight (real seconds, default 10)")
        ->transform(PositiveSeconds())
        ->type_name("SECONDS");
    auto* unthrottled = run.add_flag("--unthrottled", options.unthrottled, "Run frames back to back on the real clock");
    // CLI11 records an exclusion on both options, so the pair is refused in either order: one asks
    // for a fixed step, the other for the real clock.
    delta->excludes(unthrottled);
}

void AddRunScriptChecks(CLI::App& run, app::RunOptions& options) {
    run.add_flag("--console", options.console,
                 "Run Lua lines typed on standard input in the main script environment, between frames");
    // The folder must exist at the start. What may be reloaded from it is decided by the reloader,
    // not here.
    run.add_option("--reload-modules", options.reloadModules,
                   "Reload a main-stage module of this scripts folder into the running game when it changes "
                   "(virelune dev --watch gives it)")
        ->check(Quiet(CLI::ExistingDirectory))
        ->type_name("DIR");
    run.add_flag("--strict", options.strict,
                 "Fail the run (status 4) when a script error reaches the host; misspelt host members are errors");
    // Has no effect on the exit status by itself: the help ties status 3 to --strict, and the two
    // are not linked in the parser, so each can be given alone.
    run.add_option("--hotfix-timeout", options.hotfixTimeout,
                   "Say so when the hotfix stage has not completed after S s of game time (default 30); with --strict, "
                   "end the run then (status 3)")
        ->transform(PositiveSeconds())
        ->type_name("S");
    run.add_flag("--system-lua-modules", options.systemLuaModules,
                 "Let require also search package.path and package.cpath (the disk) after the code archive");
}

void AddRunDevice(CLI::App& run, app::RunOptions& options) {
    run.add_flag("--editor", options.editor, "Report running inside the development editor (skips the version check)");
    run.add_option("--language", options.language, "System language reported to the game, e.g. English, Chinese")
        ->check(LanguageName())
        ->type_name("NAME");
    // The check reads the file, so a missing or malformed key is a usage error and not a failure
    // later in the run.
    run.add_option("--code-key", options.codeKey,
                   "Run an installed code archive only when it is signed with this Ed25519 public key")
        ->check(CodeKeyFile())
        ->type_name("PUBLIC.pem");
    run.add_option("--device", options.device,
                   "Device profile (JSON) the simulated device answers from (docs/device.md)")
        ->check(RegularFile())
        ->type_name("FILE");
}

// Takes the whole RunCommandLine because the level arrives as a name, which ToRunOptions turns
// into an engine::LogLevel.
void AddRunLog(CLI::App& run, RunCommandLine& line) {
    run.add_option("--log-file", line.options.logFile, "Copy the log to a file (replaced at the start of each run)")
        ->type_name("PATH");
    run.add_option("--log-level", line.logLevel, "Lowest level logged (default: info)")
        ->check(Quiet(CLI::IsMember({"info", "warning", "error"})))
        ->type_name("info|warning|error");
}

// Both options fill vectors, which is what makes them repeatable. They must stay out of the
// TakeLast list in AddRun, or all values but the last would be dropped.
void AddRunScriptInput(CLI::App& run, RunCommandLine& line) {
    run.add_option("--event", line.events,
                   "Inject a life-cycle event at a frame (1 is the first; main:FRAME counts from the start of the "
                   "main stage): back, pause, resume, quit or reset; repeatable")
        ->check(RunEventText())
        ->type_name("[main:]FRAME:NAME");
    run.add_option("--set", line.settings, "Publish KEY=VALUE to the scripts (CS.RunSettings.Get(KEY)); repeatable")
        ->check(SettingText())
        ->type_name("KEY=VALUE");
}

// Mixes two kinds of target: --input and --snapshot-outlines write straight into RunOptions, the
// others store texts that ToRunOptions parses once the line is complete.
void AddRunUi(CLI::App& run, RunCommandLine& line) {
    run.add_option("--input", line.options.input,
                   "Timed pointer and key events to play (one per line: WHEN KIND ARGS; see docs/ui.md)")
        ->check(RegularFile())
        ->type_name("FILE");
    run.add_option("--screen", line.screen, "Screen size in pixels for the UI (default: the device's, else 1080x1920)")
        ->check(ScreenSizeText())
        ->type_name("WxH");
    run.add_option("--snapshot", line.snapshots, "Draw the UI at the end of frame FRAME to a PNG file; repeatable")
        ->check(SnapshotText())
        ->type_name("FRAME:FILE.png");
    run.add_option("--expect-snapshot", line.expected,
                   "Compare the UI at the end of frame FRAME with a golden PNG; a pixel differs when a channel is "
                   "more than TOLERANCE (0-255, default 0) away; on a difference writes GOLDEN.actual.png and "
                   "GOLDEN.diff.png beside it and fails the run (status 6); repeatable")
        ->check(ExpectedSnapshotText())
        ->type_name("FRAME:GOLDEN.png[:TOLERANCE]");
    run.add_flag("--snapshot-outlines", line.options.snapshotOutlines,
                 "Snapshots also outline every rectangle and show its object's name");
    run.add_option("--view", line.view,
                   "Serve a live view of the game on [HOST:]PORT (127.0.0.1 unless HOST is given; PORT 0 picks "
                   "one): open it in a browser to watch and play (docs/ui.md)")
        ->check(ViewAddressText())
        ->type_name("[HOST:]PORT");
}

void AddRunStart(CLI::App& run, app::RunOptions& options) {
    // A function option, since the name has to become a bool. It assigns in both cases, so with
    // TakeLast "--start java --start headless" ends as false. The lambda holds a reference to
    // options, which must outlive the parse.
    run.add_option_function<std::string>(
           "--start", [&options](const std::string& how) { options.javaStart = how == "java"; },
           "How the layer starts: headless (the default: the program creates the Java VM when the device is first "
           "used) or java (as on a phone: Java starts first, loads the layer as a library and turns the frames "
           "from its game thread)")
        ->check(Quiet(CLI::IsMember({"headless", "java"})))
        ->type_name("headless|java");
}

void AddRunDebugger(CLI::App& run, RunCommandLine& line) {
    // Kept because two options below depend on it: --debug-wait needs it and --profile excludes
    // it.
    auto* debugOption =
        run.add_option("--debug", line.debug,
                       "Serve the Debug Adapter Protocol on [HOST:]PORT (HOST default 127.0.0.1) for an editor to "
                       "attach; whoever connects can run code in the game, so give a HOST only on a network you trust")
            ->check(DebugAddressText())
            ->type_name("[HOST:]PORT");
    // needs() makes --debug-wait without --debug a usage error; otherwise the first script would
    // be held for an editor with nowhere to attach.
    run.add_flag("--debug-wait", line.options.debugWait,
                 "With --debug: hold the first script until the editor has attached and sent its breakpoints")
        ->needs(debugOption);
    run.add_option("--scripts", line.options.scripts,
                   "The folder the code archive was packed from: the debugger and the profiler name its files "
                   "(virelune dev gives it)")
        ->type_name("DIR");
    // The exclusion works from both sides, so a run has either the profiler or the debugger.
    run.add_option("--profile", line.options.profile,
                   "Write where the script time went, per Lua function and host call, to FILE (speedscope JSON: "
                   "open it in https://www.speedscope.app)")
        ->type_name("FILE")
        ->excludes(debugOption);
    run.add_flag("--frame-stats", line.options.frameStats,
                 "End the run with the frame time's median, 95th and 99th percentiles, the collector's time and "
                 "the bytes allocated per frame");
}

// Registers the command and binds its options to `line`; nothing is read until root.parse. The
// order of the calls is the order of the help.
void AddRun(CLI::App& root, RunCommandLine& line) {
    CLI::App* run = root.add_subcommand("run", "Run the game on packaged content, headless");
    run->footer(std::string(kRunDescription) + app::RunStatusHelp());
    AddRunDirectories(*run, line.options);
    AddRunClock(*run, line.options);
    AddRunScriptChecks(*run, line.options);
    AddRunDevice(*run, line.options);
    AddRunLog(*run, line);
    AddRunScriptInput(*run, line);
    AddRunUi(*run, line);
    AddRunDebugger(*run, line);
    AddRunStart(*run, line.options);
    // A value given twice counts as given last, so a wrapper such as run.sh
    // can put its defaults first and let the user's arguments override them.
    for (const char* name :
         {"--packaged",       "--data",      "--cache",    "--frames",  "--seconds", "--delta",  "--language",
          "--log-file",       "--log-level", "--code-key", "--device",  "--input",   "--screen", "--io-wait",
          "--hotfix-timeout", "--debug",     "--scripts",  "--profile", "--view",    "--start"})
        run->get_option(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// Arguments the command does not know are collected rather than refused, and Command passes them
// to app::RunDev through remaining(). A mistake in one of them is therefore not reported by this
// parse.
void AddDev(CLI::App& root, app::DevOptions& dev) {
    CLI::App* cmd = root.add_subcommand("dev", "Pack a scripts folder and run it against the development server");
    cmd->footer(std::string(app::kDevDescription) + app::RunStatusHelp());
    // A positional argument, the only required one of this command: without it the parse fails and
    // RunDev is not reached.
    cmd->add_option("SCRIPTS_DIR", dev.scripts, "Folder of scripts (as for virelune pack)")
        ->required()
        ->check(Quiet(CLI::ExistingDirectory))
        ->type_name("DIR");
    cmd->add_option("--update", dev.update, "Folder the development server serves over HTTP (default: none)")
        ->check(Quiet(CLI::ExistingDirectory))
        ->type_name("DIR");
    cmd->add_option("--content", dev.content,
                    "Packaged content laid out beside the code archive (version.txt, ui/, ...)")
        ->check(Quiet(CLI::ExistingDirectory))
        ->type_name("DIR");
    cmd->add_option("--work", dev.work, "Folder for the packaged content and fresh data (default: under the cache)")
        ->type_name("DIR");
    cmd->add_option("--proto", dev.protoFiles, "A further .proto file to pack; repeatable")->type_name("FILE");
    cmd->add_flag("--watch", dev.watch,
                  "Reload a changed main-stage module into the running game; pack and run again when the hotfix "
                  "stage, LuaMain.lua, a proto file or the content changes");
    // Every other option is one of virelune run's and goes to each run as it is.
    cmd->allow_extras();
}

// A non-empty field picks what RunPack does: `list` lists an archive, `verify` with `key` checks
// one, and with all three empty an archive is built.
struct PackChecks {
    std::string list;    // --list ARCHIVE
    std::string verify;  // --verify ARCHIVE
    std::string key;     // --key PUBLIC.pem
};

// The options are declared without rules between them; RunPack tests the combinations afterwards
// and prints its own messages.
void AddPack(CLI::App& root, app::PackRequest& request, PackChecks& checks, bool& noCheck) {
    CLI::App* pack = root.add_subcommand("pack", "Build a script code archive, or list one");
    pack->footer(
        "Builds a code archive (a plain zip file) from a folder of scripts: every X/Y.lua becomes the\n"
        "entry Assets/LuaCode/X/Y.bytes, and the .proto files under the folder (and those named with\n"
        "--proto) are compiled into one FileDescriptorSet, imports included, stored as proto.bytes.\n"
        "Hidden files and folders are skipped. With --list, prints the entries of an archive.\n"
        "--sign KEY.pem signs the archive with an Ed25519 private key (openssl genpkey -algorithm\n"
        "ed25519 -out KEY.pem): the signature covers every entry's name and bytes and travels as the\n"
        "entry code.signature. --verify ARCHIVE --key PUBLIC.pem checks one (exit 1 when it fails).");
    // Not marked required, because --list and --verify work without a folder. RunPack reports it
    // when a build lacks it.
    pack->add_option("SCRIPTS_DIR", request.scriptsDir, "Folder of scripts")->type_name("DIR");
    pack->add_option("-o,--output", request.archive, "Archive to write")->type_name("ARCHIVE");
    pack->add_option("--proto", request.protoFiles, "A further .proto file to compile; repeatable")->type_name("FILE");
    // Held as a negative flag apart from the request; RunPack turns it round into checkSyntax.
    pack->add_flag("--no-check", noCheck, "Do not compile the scripts to check their syntax");
    pack->add_option("--sign", request.signKey, "Sign the archive with this Ed25519 private key")->type_name("KEY.pem");
    pack->add_option("--content-version", request.contentVersion,
                     "Record this content version under the signature (with --sign), so a device refuses "
                     "older archives")
        ->type_name("VERSION");
    pack->add_option("--list", checks.list, "List the entries of an archive instead")->type_name("FILE");
    pack->add_option("--verify", checks.verify, "Check the signature of an archive instead (with --key)")
        ->type_name("ARCHIVE");
    pack->add_option("--key", checks.key, "Ed25519 public key for --verify")->type_name("PUBLIC.pem");
}

// An empty `luacheck` makes Command write the reference, and an empty `output` then means standard
// output. Only one of the two files can be asked for, as the options exclude each other.
void AddReference(CLI::App& root, std::string& output, std::string& luacheck) {
    CLI::App* reference = root.add_subcommand("reference", "Write the script author's reference of the CS classes");
    reference->footer(
        "Generated from the classes registered for the scripts, so it lists exactly what a script can\n"
        "call under CS. Without -o it goes to standard output. --luacheck FILE writes a luacheck\n"
        "configuration instead (luacheck --config FILE SCRIPTS_DIR): CS with its classes and their static\n"
        "members, and the globals the two stages give and take.");
    auto* out = reference->add_option("-o,--output", output, "File to write")->type_name("FILE");
    reference
        ->add_option("--luacheck", luacheck,
                     "Write a luacheck configuration that knows CS, its classes and members, and the stage globals")
        ->type_name("FILE")
        ->excludes(out);
}

void ConfigureRoot(CLI::App& root) {
    // Exactly one command must be given. Command relies on this when it treats a line that is not
    // reference, pack or dev as run.
    root.require_subcommand(1);
    root.footer(
        "virelune help COMMAND (or virelune COMMAND --help) lists the command's options; the README and\n"
        "docs/scripting.md hold the same lists as tables. A bad command line prints one line and exits\n"
        "with status 2.\n" +
        std::string(app::RunStatusHelp()));
    // The parser ends a --version line by throwing, like --help, and Command turns that into exit
    // status 0.
    root.set_version_flag("--version", MainValue::Version(), "Print the build version and exit");
    // One line, and where to find help, instead of the whole help text.
    root.failure_message([](const CLI::App* failed, const CLI::Error& e) {
        // get_subcommands() without a filter returns the commands met on this line, so the message
        // names the one that failed: a bad "virelune run --frames 0" starts with "virelune run: "
        // and points to "virelune run --help".
        std::string command = "virelune";
        for (const CLI::App* sub : failed->get_subcommands()) command += " " + sub->get_name();
        return command + ": " + e.what() + " (see " + command + " --help)\n";
    });
}

// Must list the same names as the add_subcommand calls. Command tests it before the parse, so a
// command registered but not added here would be refused as unknown. "help" is absent because
// RewriteHelpCommand has replaced it by then.
bool IsCommand(std::string_view name) {
    return name == "run" || name == "dev" || name == "pack" || name == "reference";
}

// Returns the status for the caller to pass on, so both callers can report and leave in one
// statement. The names in the message are written out by hand and must follow IsCommand.
int UnknownCommand(std::string_view name) {
    std::cerr << "virelune: unknown command '" << name
              << "' (the commands are run, dev, pack, reference and help; see virelune --help)\n";
    return kUsageError;
}

// `virelune help [COMMAND]` is `virelune [COMMAND] --help`: rewrites `args` so;
// the exit status when the line names no command.
std::optional<int> RewriteHelpCommand(std::vector<char*>& args) {
    // Static because `args` keeps a pointer to it that is read by root.parse after this function
    // has returned, and a non-const array because the vector holds char*.
    static char helpFlag[] = "--help";
    if (args.size() < 2 || std::string_view(args[1]) != "help") return std::nullopt;
    // More than one word after help is reported as one name: "help run now" complains about 'run
    // now'.
    if (args.size() > 3) return UnknownCommand(std::string(args[2]) + " " + args[3]);
    if (args.size() == 3 && !IsCommand(args[2])) return UnknownCommand(args[2]);
    // With the word help removed and the flag put last, {virelune, help, run} becomes {virelune,
    // run, --help}, and a bare "virelune help" becomes "virelune --help".
    args.erase(args.begin() + 1);
    args.push_back(helpFlag);
    return std::nullopt;
}

// Chooses between listing, verifying and building, in that order, and refuses a mixture instead of
// ignoring part of it. The status of the chosen app call is returned as it is.
int RunPack(app::PackRequest& request, const PackChecks& checks, bool noCheck) {
    // True when the line holds a folder, an output, a proto file or a signing key; listing and
    // verifying both refuse to go with these.
    const bool building = !request.scriptsDir.empty() || !request.archive.empty() || !request.protoFiles.empty() ||
                          !request.signKey.empty();
    if (!checks.list.empty()) {
        if (building || !checks.verify.empty() || !checks.key.empty()) {
            std::cerr << "virelune pack: --list takes only the archive to list\n";
            return kUsageError;
        }
        return app::ListArchive(checks.list, std::cout, std::cerr);
    }
    // Either option alone leads in here, so "--key" without "--verify" gets this message and not
    // the one about a missing SCRIPTS_DIR.
    if (!checks.verify.empty() || !checks.key.empty()) {
        if (building || checks.verify.empty() || checks.key.empty()) {
            std::cerr << "virelune pack: --verify takes the archive and --key PUBLIC.pem, nothing else\n";
            return kUsageError;
        }
        return app::VerifyArchive(checks.verify, checks.key, std::cout, std::cerr);
    }
    // Reached when neither --list, --verify nor --key was given, so a build is meant and both ends
    // of it are needed: "pack scripts" without -o stops here.
    if (request.scriptsDir.empty() || request.archive.empty()) {
        std::cerr << "virelune pack: needs SCRIPTS_DIR and -o ARCHIVE (or --list FILE); see virelune pack --help\n";
        return kUsageError;
    }
    // Set only on the way to a build, just before the request is used.
    request.checkSyntax = !noCheck;
    return app::Pack(request, std::cout, std::cerr);
}

// The run's arguments as given, less --start: what the layer, once Java has
// loaded it, is started with.
std::vector<std::string> RunArgumentsWithoutStart(const std::vector<char*>& args) {
    std::vector<std::string> kept;
    // Starts at 2 to pass over the program name and the word run, which Command has found at index
    // 1.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // Covers both spellings: "--start java" skips two entries, "--start=java" one. From
        // {virelune, run, --frames, 10, --start, java, --strict} it keeps --frames, 10 and
        // --strict, in that order.
        if (a == "--start" && i + 1 < args.size()) ++i;
        else if (a.rfind("--start=", 0) != 0) kept.emplace_back(a);
    }
    return kept;
}

}  // namespace

// Builds the whole parser, settles help and unknown commands, parses, then hands over to one
// command and returns its status. prepareRun is called for a run only, not for the other commands.
int app::Command(int argc, char** argv, const std::function<void(app::RunOptions&)>& prepareRun) {
    bindings::InstallAll();
    CLI::App root(
        "virelune: the game's native layer, headless: run scripts, pack code archives, write the script reference",
        "virelune");
    ConfigureRoot(root);
    // This and the other targets below are bound by reference into root, so they are declared out
    // here, where they outlive both the parse and the choice of command.
    RunCommandLine run;
    AddRun(root, run);
    app::DevOptions devOptions;
    AddDev(root, devOptions);
    app::PackRequest packRequest;
    PackChecks packChecks;
    bool noCheck = false;
    AddPack(root, packRequest, packChecks, noCheck);
    std::string referenceOutput;
    std::string luacheckOutput;
    AddReference(root, referenceOutput, luacheckOutput);

    // A copy of the pointers, so that RewriteHelpCommand can change the line without touching the
    // caller's argv.
    std::vector<char*> args(argv, argv + argc);
    // Has to come before the next test, which does not know "help" as a command and would refuse
    // it.
    if (auto status = RewriteHelpCommand(args)) return *status;
    // Names the unknown command in a message of its own before the parser sees it. A leading dash
    // is let through, so that --help and --version reach the parser.
    if (args.size() > 1 && args[1][0] != '-' && !IsCommand(args[1])) return UnknownCommand(args[1]);
    try {
        root.parse(static_cast<int>(args.size()), args.data());
    } catch (const CLI::ParseError& e) {
        // exit() prints what the exception calls for: the help or the version with status 0,
        // otherwise the failure message with a code of the library's own, which is replaced by 2
        // below.
        const int status = root.exit(e);
        return status == 0 ? 0 : kUsageError;
    }

    if (root.got_subcommand("reference"))
        return luacheckOutput.empty() ? app::WriteReference(referenceOutput, std::cout, std::cerr)
                                      : app::WriteLuacheckConfig(luacheckOutput, std::cerr);
    if (root.got_subcommand("pack")) return RunPack(packRequest, packChecks, noCheck);
    if (root.got_subcommand("dev")) return app::RunDev(devOptions, root.get_subcommand("dev")->remaining());
    // The move is required by ToRunOptions and uses `run` up; from here on `options` holds
    // everything.
    app::RunOptions options = std::move(run).ToRunOptions();
    // An empty std::function would throw when called, hence the test. It sees the options with the
    // default directories filled in, and before javaStart is read, so it can still change how the
    // game starts.
    if (prepareRun) prepareRun(options);
    // The Java start is given the argument texts, not `options`, so they are parsed again on that
    // side; --start is taken out of them first.
    if (options.javaStart) return app::StartInJava(RunArgumentsWithoutStart(args));
    return app::RunGame(options);
}
