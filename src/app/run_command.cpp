// Playing the game headless. The engine owns the loop; this file sets it up
// from the command line, starts the first scene with the boot behaviour, and
// turns SIGINT, SIGTERM and SIGHUP into the engine's graceful quit.
//
// Signals: SIGINT, SIGTERM and SIGHUP are blocked in every thread (the mask is set
// before the engine or any pool thread exists, so all threads inherit it) and
// read by one watcher thread from a signalfd. The watcher only records the
// signal and wakes the engine's pacing wait; a small behaviour reads it in the
// next frame and asks the engine to quit, so the quit happens on the main
// thread between frames, like a quit asked for by the scripts. A second signal
// ends the process at once, for a game that no longer gets to its next frame.
// The watcher also waits on an eventfd, so the end of a run stops it at once
// instead of at its next poll. A thread that unblocks the signals for a
// moment (to start a program a script asked for, which must begin with the
// default mask) takes them through a handler that records them the same way.
#include "app/run_command.h"
#include "app/console.h"
#include "app/live_reload.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "app/device_sections.h"
#include "boot/main_behaviour.h"
#include "debugger/debugger.h"
#include "debugger/frame_stats.h"
#include "debugger/profiler.h"
#include "debugger/host_clock.h"
#include "engine/application.h"
#include "engine/behaviour.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/task.h"
#include "engine/ui/input_file.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/snapshot_compare.h"
#include "engine/ui/ui_world.h"
#include "script/code_key.h"
#include "sdk/ad_mediation.h"
#include "sdk/firebase_analytics.h"
#include "sdk/thinking_data.h"
#include "engine/log.h"
#include "engine/time.h"
#include "host/app.h"
#include "liveview/live_view.h"
#include "platform/android/simulated_device.h"
#include "hotfix/hot_fix_main.h"
#include "script/bridge/lua_env.h"
#include "script/run_report.h"
#include "script/run_settings.h"
#include "script/script_failure.h"
#include "unity_helper/main_value.h"

namespace fs = std::filesystem;

namespace app {
namespace {

std::atomic<int> g_stopSignal{0};
// A stop signal taken by a thread that had the signals unblocked (the main
// thread, while a script starts a program, which must not inherit the host's
// mask) does what the watcher does: that thread is the one that will look at
// the flag next, so there is no wait to end.
void OnSignal(int sig) {
    if (g_stopSignal.exchange(sig) != 0) {
        static const char message[] = "virelune: second signal, stopping at once\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(128 + sig);
    }
}

class SignalWatcher {
public:
    SignalWatcher() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGHUP);  // the terminal closed
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        // Not blocking: a signal poll saw pending may be taken by the handler
        // below before the read, and the watcher must not wait for another.
        signalFd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        // A thread that unblocks them for a moment takes them here instead of
        // dying of them; a program it starts gets the default action back.
        struct sigaction action {};
        action.sa_handler = OnSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignals; ++i) sigaction(kSignal[i], &action, &previousAction_[i]);
        thread_ = std::thread([this] { Watch(); });
    }
    ~SignalWatcher() {
        const std::uint64_t one = 1;
        (void)!write(stopFd_, &one, sizeof one);
        thread_.join();
        // A signal that came after the loop ended has nothing left to stop.
        const timespec none{0, 0};
        while (sigtimedwait(&set_, nullptr, &none) > 0) {}
        if (signalFd_ >= 0) close(signalFd_);
        if (stopFd_ >= 0) close(stopFd_);
        for (int i = 0; i < kSignals; ++i) sigaction(kSignal[i], &previousAction_[i], nullptr);
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // Called once the engine exists, so the watcher can end its pacing wait.
    void SetEngine(engine::Engine* engine) {
        std::lock_guard lock(mutex_);
        engine_ = engine;
    }

private:
    void Watch() {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;  // EINTR
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) != sizeof info) continue;
            const int sig = static_cast<int>(info.ssi_signo);
            if (g_stopSignal.exchange(sig) != 0) {
                static const char message[] = "virelune: second signal, stopping at once\n";
                (void)!write(STDERR_FILENO, message, sizeof message - 1);
                _exit(128 + sig);
            }
            std::lock_guard lock(mutex_);
            if (engine_) engine_->Wake();
        }
    }

    static constexpr int kSignals = 3;
    static constexpr int kSignal[kSignals] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t set_{}, previous_{};
    struct sigaction previousAction_[kSignals] {};
    int signalFd_ = -1, stopFd_ = -1;
    std::mutex mutex_;
    engine::Engine* engine_ = nullptr;
    std::thread thread_;
};

// The host's own behaviour, first in every frame's Update and surviving scene
// loads: it turns a stop signal or a stage that failed to start into the
// engine's quit, says when the hotfix stage takes too long, schedules the
// events timed from the main stage once it starts, and says when an event
// finds no script to receive it.
class HostWatch : public engine::Behaviour {
public:
    const RunOptions* options = nullptr;
    bool quitEventDue = false;  // an --event quit was applied

    void Update() override {
        if (g_stopSignal.load() != 0 || script::RunReport::stageFailure()) {
            engine::Application::Quit();
            return;
        }
        WatchHotfixStage();
        WatchEvents();
        ReturnStartupMemory();
        if (options->console) RunConsoleLines();
        if (!options->reloadModules.empty()) {
            if (!reloader_) reloader_ = std::make_unique<ModuleReloader>(options->reloadModules);
            reloader_->Poll();
        }
    }

private:
    std::unique_ptr<ModuleReloader> reloader_;

    // The boot, the update and the hotfix stage leave free memory scattered
    // through the heap, where malloc keeps it; a host that then runs for
    // hours (many clients on one machine) gives those pages back once, when
    // the main stage has its MainValue.
    void ReturnStartupMemory() {
        if (trimmed_) return;
        App* app = App::Instance();
        if (!app || !app->luaMainValue) return;
        trimmed_ = true;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    }
    bool trimmed_ = false;

    void WatchHotfixStage() {
        HotFixMain* stage = HotFixMain::Instance();
        if (stage != stage_) {
            stage_ = stage;
            stageStart_ = engine::Time::time();
            stageWarned_ = false;
        }
        if (!stage || stageWarned_ || stage->completing() || !stage->lua) return;
        if (engine::Time::time() - stageStart_ < options->hotfixTimeout) return;
        stageWarned_ = true;
        const std::string name = stage->gameObject().name();
        if (options->strict) {
            // A stage that never hands over is a stuck run, not a success.
            const std::string why = fmt::format(
                "it did not call hotfix:Complete within {} s of game time (--hotfix-timeout)", options->hotfixTimeout);
            engine::LogError(fmt::format("virelune: the hotfix stage \"{}\": {}; --strict ends the run", name, why));
            script::RunReport::StageFailedToStart("the hotfix stage \"" + name + "\"", why);
            return;
        }
        engine::LogWarning(fmt::format(
            "virelune: the hotfix stage \"{}\" has not called hotfix:Complete after {} s of game time; the game "
            "waits for it (--hotfix-timeout sets when this is said; --strict ends the run then)",
            name, options->hotfixTimeout));
    }

    void WatchEvents() {
        engine::Engine& engine = engine::Engine::Require();
        const std::int64_t frame = engine.frameCount();
        App* app = App::Instance();
        if (app && mainStart_ < 0) {
            mainStart_ = frame;
            for (const auto& event : options->events)
                if (event.fromMainStage) {
                    engine.ScheduleEvent(frame + event.frame, event.kind);
                    due_.emplace_back(frame + event.frame, event);
                }
        }
        if (frame == 1)
            for (const auto& event : options->events)
                if (!event.fromMainStage) due_.emplace_back(event.frame, event);
        const bool received = app && app->luaMainValue;
        for (const auto& [at, event] : due_) {
            if (at != frame) continue;
            if (event.kind == engine::EngineEvent::Quit) continue;  // ends the run whoever listens
            if (received) continue;
            engine::LogWarning(fmt::format(
                "virelune: the event {} of frame {} reached no script: {} (time it from the main stage with "
                "--event main:FRAME:{})",
                EventName(event.kind), frame,
                app ? "the main stage has no MainValue yet" : "the main stage has not started", EventName(event.kind)));
        }
    }

    static const char* EventName(engine::EngineEvent kind) {
        switch (kind) {
            case engine::EngineEvent::Back:
                return "back";
            case engine::EngineEvent::Pause:
                return "pause";
            case engine::EngineEvent::Resume:
                return "resume";
            case engine::EngineEvent::Quit:
                return "quit";
            case engine::EngineEvent::Reset:
                return "reset";
        }
        return "?";
    }

    HotFixMain* stage_ = nullptr;
    double stageStart_ = 0;
    bool stageWarned_ = false;
    std::int64_t mainStart_ = -1;
    std::vector<std::pair<std::int64_t, RunEvent>> due_;
};

// The pictures a run was asked for, and how the comparisons went; it
// outlives the engine, so the run's end can say what never came.
struct SnapshotPlan {
    std::vector<std::pair<std::int64_t, fs::path>> snapshots;
    std::vector<ExpectedSnapshot> expected;
    bool outlines = false;
    int differing = 0;  // expected pictures that differed or had no golden one to compare with
};

// Beside the golden picture: GOLDEN.actual.png, GOLDEN.diff.png.
fs::path Beside(const fs::path& golden, const char* what) {
    fs::path p = golden;
    p.replace_extension(std::string(".") + what + golden.extension().string());
    return p;
}

// Compares the frame with its golden picture; writes the actual picture and
// the difference beside it when they differ, and clears those left by an
// earlier run when they agree.
bool CheckExpected(const ExpectedSnapshot& e, std::int64_t frame) {
    const std::string golden = e.golden.string(), actualFile = Beside(e.golden, "actual").string(),
                      diffFile = Beside(e.golden, "diff").string();
    const engine::ui::SnapshotImage actual = engine::ui::DrawSnapshot();
    std::string error;
    const auto expected = engine::ui::ReadPng(golden, &error);
    if (!expected) {
        std::string written;
        const bool wrote = engine::ui::WritePng(actual, actualFile, &written);
        engine::LogFormat(engine::LogLevel::Error,
                          "expect-snapshot: frame {0}: cannot read the golden picture {1} ({2}); {3}", frame, golden,
                          error,
                          wrote ? "the frame is in " + actualFile + ": look at it and rename it to " + golden +
                                      " to make it the golden picture"
                                : "and cannot write " + actualFile + " either: " + written);
        return false;
    }
    const auto d = engine::ui::CompareSnapshots(actual, *expected, e.tolerance);
    std::error_code ec;
    if (d.differing == 0) {
        fs::remove(actualFile, ec);
        fs::remove(diffFile, ec);
        engine::LogFormat(engine::LogLevel::Info, "expect-snapshot: frame {0} matches {1}", frame, golden);
        return true;
    }
    std::string written = "the frame is in " + actualFile + ", the differing pixels in red in " + diffFile;
    std::string werror;
    if (!engine::ui::WritePng(actual, actualFile, &werror) || !engine::ui::WritePng(d.picture, diffFile, &werror))
        written = "the pictures cannot be written beside it: " + werror;
    if (!d.sameSize)
        engine::LogFormat(engine::LogLevel::Error,
                          "expect-snapshot: frame {0} is {1}x{2}, the golden picture {3} is {4}x{5}; {6}", frame,
                          actual.width, actual.height, golden, expected->width, expected->height, written);
    else
        engine::LogFormat(engine::LogLevel::Error,
                          "expect-snapshot: frame {0} differs from {1} in {2} of {3} pixels (tolerance {4}); {5}",
                          frame, golden, d.differing, d.total, e.tolerance, written);
    return false;
}

// Draws the canvas at the end of the frames asked for (`--snapshot`,
// `--expect-snapshot`), after everything of the frame has run. A snapshot
// that cannot be written is an error line; the run goes on.
class SnapshotTaker : public engine::Behaviour {
public:
    SnapshotPlan* plan = nullptr;
    void Start() override { StartTask(Take()); }

private:
    engine::Task Take() {
        while (!plan->snapshots.empty() || !plan->expected.empty()) {
            co_await engine::EndOfFrame();
            const std::int64_t frame = engine::Engine::Require().frameCount();
            for (const auto& [at, file] : plan->snapshots) {
                if (at != frame) continue;
                std::string error;
                if (engine::ui::WriteSnapshot(file.string(), {plan->outlines}, &error))
                    engine::LogFormat(engine::LogLevel::Info, "snapshot: frame {0} -> {1}", frame, file.string());
                else engine::LogFormat(engine::LogLevel::Error, "snapshot: frame {0}: {1}", frame, error);
            }
            for (const auto& e : plan->expected)
                if (e.frame == frame && !CheckExpected(e, frame)) ++plan->differing;
            std::erase_if(plan->snapshots, [&](const auto& s) { return s.first <= frame; });
            std::erase_if(plan->expected, [&](const auto& e) { return e.frame <= frame; });
        }
    }
};

// One error line for each picture whose frame never came; how many.
int ReportMissedSnapshots(const SnapshotPlan& plan, std::int64_t frames) {
    for (const auto& [frame, file] : plan.snapshots)
        engine::LogFormat(engine::LogLevel::Error,
                          "snapshot: frame {0} never came (the run ended after frame {1}): {2}", frame, frames,
                          file.string());
    for (const auto& e : plan.expected)
        engine::LogFormat(engine::LogLevel::Error,
                          "expect-snapshot: frame {0} never came (the run ended after frame {1}): {2}", e.frame, frames,
                          e.golden.string());
    return static_cast<int>(plan.snapshots.size() + plan.expected.size());
}

// The dead ends that would otherwise only show as a game doing nothing.
void CheckContent(const RunOptions& options) {
    std::error_code ec;
    const fs::path packaged = options.packaged;
    const bool installed = fs::exists(options.data / "hotfix" / "assets" / MainValue::LuaCodeFileName(), ec);
    if (!fs::exists(packaged / MainValue::LuaCodeFileName(), ec) && !installed) {
        bool scripts = false;
        for (fs::recursive_directory_iterator it(packaged, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".lua") {
                scripts = true;
                break;
            }
        engine::LogError(fmt::format("virelune run: {} holds no {}, so no script can load{}", packaged.string(),
                                     MainValue::LuaCodeFileName(),
                                     scripts ? " (it holds .lua files: it looks like a scripts folder; pack it with "
                                               "virelune pack, or run it with virelune dev)"
                                             : ""));
    }
    if (!fs::exists(packaged / MainValue::VersionFileName, ec))
        engine::LogWarning(
            fmt::format("virelune run: {} has no {}: the boot's content version check finds no "
                        "packaged version and clears nothing",
                        packaged.string(), MainValue::VersionFileName));
}

std::string SignalName(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : std::to_string(sig);
}

engine::SystemLanguage ChooseLanguage(const std::string& name, const engine::DeviceProfile* device) {
    if (!name.empty()) {
        if (auto language = engine::ParseSystemLanguage(name)) return *language;
    }
    // The simulated device's own locale, as a phone reports it.
    if (device && device->HasSection("locale")) {
        const auto& locale = device->Section("locale");
        std::string text = locale.value("language", std::string());
        if (const std::string country = locale.value("country", std::string()); !country.empty()) text += "_" + country;
        if (auto language = engine::ParseSystemLanguage(text)) return *language;
    }
    // The machine's locale, like a device reports its own; English when the
    // locale names no language (LANG=C).
    const auto fromEnvironment = engine::SystemLanguageFromEnvironment();
    return fromEnvironment == engine::SystemLanguage::Unknown ? engine::SystemLanguage::English : fromEnvironment;
}

bool MakeDirectory(const fs::path& dir, const char* what) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        std::fprintf(stderr, "virelune run: cannot create the %s directory %s: %s\n", what, dir.c_str(),
                     ec ? ec.message().c_str() : "not a directory");
        return false;
    }
    return true;
}

// Makes the run's log, directories, settings and code key ready; the exit
// status when one of them cannot be used.
std::optional<int> PrepareHost(const RunOptions& options) {
    engine::SetMinimumLogLevel(options.logLevel);
    // Each run's log file holds that run alone: a file kept from an earlier
    // run would read as one long run.
    if (!options.logFile.empty() &&
        (!std::ofstream(options.logFile, std::ios::trunc) || !engine::SetLogFile(options.logFile.string()))) {
        std::fprintf(stderr, "virelune run: cannot open the log file %s\n", options.logFile.c_str());
        return kRunBadCommandLine;
    }
    if (!MakeDirectory(options.data, "data") || !MakeDirectory(options.cache, "cache")) return kRunCouldNotStart;
    for (const auto& [key, value] : options.settings) RunSettings::Set(key, value);
    if (!options.codeKey.empty()) {
        try {
            GameCodeKey::Use(script::ReadWholeFile(options.codeKey));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "virelune run: cannot use the code key %s: %s\n", options.codeKey.c_str(), e.what());
            return kRunBadCommandLine;
        }
    }
    script::LuaEnv::SetFileSearchersDefault(options.systemLuaModules);
    script::RunReport::Reset();
    script::RunReport::SetStrict(options.strict);
    return std::nullopt;
}

// The engine as the command line sets it up; nothing when the device profile
// cannot be read (the reason is printed).
std::optional<engine::EngineOptions> MakeEngineOptions(const RunOptions& options) {
    engine::EngineOptions engineOptions;
    if (!options.device.empty()) {
        try {
            engineOptions.device = std::make_shared<const engine::DeviceProfile>(
                engine::DeviceProfile::Load(options.device, DeviceSections()));
        } catch (const engine::DeviceProfileError& e) {
            std::fprintf(stderr, "virelune run: %s\n", e.what());
            return std::nullopt;
        }
    }
    engineOptions.packagedDir = fs::absolute(options.packaged).lexically_normal().string();
    engineOptions.dataDir = fs::absolute(options.data).lexically_normal().string();
    engineOptions.cacheDir = fs::absolute(options.cache).lexically_normal().string();
    engineOptions.appDataDir = ProgramDir().string();
    engineOptions.resourcesDir = (ProgramDir() / "resources").string();
    engineOptions.isEditor = options.editor;
    engineOptions.language = ChooseLanguage(options.language, engineOptions.device.get());
    engineOptions.screenWidth = options.screenWidth;
    engineOptions.screenHeight = options.screenHeight;
    if (options.delta) {
        engineOptions.clockMode = engine::ClockMode::FixedDelta;
        engineOptions.fixedDelta = *options.delta;
        engineOptions.hostIoWait = options.ioWait;
        engineOptions.paceFixedDelta = options.view.has_value();
    } else {
        engineOptions.clockMode = options.unthrottled ? engine::ClockMode::Unthrottled : engine::ClockMode::RealTime;
    }
    return engineOptions;
}

// The script author's tools the command line asks for: the debugger
// (--debug), the profiler (--profile) and the frame statistics
// (--frame-stats). The debugger and the statistics read a host clock that the
// engine then reads too (held while stopped at a breakpoint, and knowing the
// pacing sleeps).
struct ScriptTools {
    std::shared_ptr<debugger::HostClock> clock;
    std::unique_ptr<debugger::Debugger> debugger;
    std::unique_ptr<debugger::Profiler> profiler;
    std::unique_ptr<debugger::FrameStats> frameStats;
};

// The tools asked for; the exit status when the debugger cannot listen.
std::variant<ScriptTools, int> StartScriptTools(const RunOptions& options, engine::EngineOptions& engineOptions) {
    ScriptTools tools;
    if (options.debugPort || options.frameStats) {
        tools.clock = std::make_shared<debugger::HostClock>();
        engineOptions.realTime = tools.clock;
    }
    const fs::path scripts = options.scripts.empty() ? fs::path() : fs::absolute(options.scripts).lexically_normal();
    if (!options.profile.empty()) tools.profiler = std::make_unique<debugger::Profiler>(scripts);
    if (options.frameStats) tools.frameStats = std::make_unique<debugger::FrameStats>(*tools.clock);
    if (!options.debugPort) return tools;
    debugger::DebuggerOptions debugOptions;
    debugOptions.host = options.debugHost;
    debugOptions.port = *options.debugPort;
    debugOptions.sourceRoot = scripts;
    debugOptions.clock = tools.clock.get();
    debugOptions.interrupted = [] { return g_stopSignal.load() != 0; };
    debugOptions.requestQuit = [] { engine::Application::Quit(); };
    try {
        tools.debugger = std::make_unique<debugger::Debugger>(std::move(debugOptions));
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "virelune run: --debug: %s\n", e.what());
        return kRunCouldNotStart;
    }
    return tools;
}

// What the tools say once the run has ended: the frame statistics, the
// profile written, and the debugger's client told the exit status.
void FinishScriptTools(const RunOptions& options, ScriptTools& tools, int status) {
    if (tools.frameStats) engine::LogInfo(tools.frameStats->Report());
    if (tools.profiler) {
        std::string error;
        if (tools.profiler->Write(options.profile, &error))
            engine::LogInfo("profile: wrote " + options.profile.string() +
                            " (speedscope JSON; open it in https://www.speedscope.app)");
        else engine::LogError("profile: " + error);
    }
    if (tools.debugger) tools.debugger->Finish(status);
}

// Schedules the events timed from the run's start (those timed from the main
// stage wait for it); the frame of the earliest quit among them.
std::optional<std::int64_t> ScheduleStartEvents(engine::Engine& engine, const RunOptions& options) {
    std::optional<std::int64_t> quitEventFrame;
    for (const auto& event : options.events) {
        if (event.fromMainStage) continue;  // scheduled when the main stage starts
        engine.ScheduleEvent(event.frame, event.kind);
        if (event.kind == engine::EngineEvent::Quit && (!quitEventFrame || event.frame < *quitEventFrame))
            quitEventFrame = event.frame;
    }
    return quitEventFrame;
}

// Gives the UI the timed input of --input; false when the file is at fault
// (the reason is printed).
bool LoadTimedInput(engine::Engine& engine, const RunOptions& options) {
    if (options.input.empty()) return true;
    auto& ui = engine.ui();
    std::vector<std::string> warnings;
    try {
        ui.SetInput(engine::ui::LoadInputFile(options.input, ui.screenWidth, ui.screenHeight, &warnings));
    } catch (const engine::ui::InputFileError& e) {
        std::fprintf(stderr, "virelune run: %s\n", e.what());
        return false;
    }
    for (const auto& w : warnings) engine::LogFormat(engine::LogLevel::Warning, "input: {0}", w);
    return true;
}

// The host's watch first, so it sees every frame before the game does; then
// the first scene: one object with the boot behaviour, the first of the
// game's code to run.
void StartFirstScene(const RunOptions& options, ScriptTools& tools, SnapshotPlan& snapshots) {
    auto host = engine::GameObject::Create("VireluneHost");
    engine::Object::DontDestroyOnLoad(*host);
    host->AddComponent<HostWatch>()->options = &options;
    if (tools.debugger) host->AddComponent<debugger::DebuggerPump>()->debugger = tools.debugger.get();
    if (tools.frameStats) host->AddComponent<debugger::FrameStatsRecorder>()->stats = tools.frameStats.get();
    if (!snapshots.snapshots.empty() || !snapshots.expected.empty())
        host->AddComponent<SnapshotTaker>()->plan = &snapshots;
    engine::GameObject::Create("Main")->AddComponent<Main>();
}

// Why the loop stopped, in the words of the run's last line.
std::string WhyTheRunEnded(const engine::Engine& engine, const engine::RunLimits& limits,
                           std::optional<std::int64_t> quitEventFrame, bool defaultBound) {
    const std::int64_t frames = engine.frameCount();
    if (int sig = g_stopSignal.load()) return "the signal " + SignalName(sig);
    if (auto failure = script::RunReport::stageFailure())
        return "a script stage failed to start (" + *failure + ", see the error above)";
    if (engine.quitRequested())
        return quitEventFrame && frames + 1 >= *quitEventFrame ? "the --event quit" : "the scripts quit";
    if (limits.frames && frames >= *limits.frames)
        return fmt::format("the frame bound (--frames {}) was reached", *limits.frames);
    if (defaultBound)
        return fmt::format(
            "the default game-time bound of a --delta run ({} s; --frames or --seconds sets another) was reached",
            kDefaultDeltaSeconds);
    return fmt::format("the game-time bound (--seconds {}) was reached", limits.seconds.value_or(0));
}

// How far a run got before it ended.
struct RunEnd {
    std::int64_t frames = 0;
    double gameTime = 0;
    std::string why;
};

// The live view (--view), serving before the first frame; the loop is held
// while a page pauses it. Null without --view; throws LiveViewError when the
// address cannot be served.
std::unique_ptr<liveview::LiveView> StartLiveView(engine::Engine& engine, const RunOptions& options,
                                                  engine::RunLimits& limits) {
    if (!options.view) return nullptr;
    auto view = std::make_unique<liveview::LiveView>(engine, liveview::LiveViewOptions{.address = *options.view});
    // A stop signal ends a hold, so the next frame can quit.
    limits.hold = [v = view.get()] { return v->BetweenFrames() && g_stopSignal.load() == 0; };
    return view;
}

// Runs the engine until the game quits, a bound or a signal; instead the
// exit status when the timed input is at fault.
std::variant<RunEnd, int> RunEngine(const RunOptions& options, const engine::EngineOptions& engineOptions,
                                    SignalWatcher& signals, ScriptTools& tools, SnapshotPlan& snapshots) {
    RunEnd end;
    try {
        engine::Engine engine(engineOptions);
        // The one place the simulated device comes in: the platform code
        // reaches it only through its Java classes, as it would a phone.
        platform::android::SimulatedDevice::Attach();
        signals.SetEngine(&engine);
        struct Detach {
            SignalWatcher& watcher;
            ~Detach() { watcher.SetEngine(nullptr); }
        } detach{signals};
        const auto quitEventFrame = ScheduleStartEvents(engine, options);
        // A file at fault is a bad command line, like a bad --device.
        if (!LoadTimedInput(engine, options)) return kRunBadCommandLine;
        StartFirstScene(options, tools, snapshots);
        if (tools.debugger && options.debugWait) tools.debugger->WaitForConfiguration();

        engine::RunLimits limits;
        limits.frames = options.frames;
        limits.seconds = options.seconds;
        // Back-to-back frames with no bound and no quit would spin for ever.
        const bool defaultBound = options.delta && !options.frames && !options.seconds;
        if (defaultBound) limits.seconds = kDefaultDeltaSeconds;
        std::unique_ptr<liveview::LiveView> view;
        try {
            view = StartLiveView(engine, options, limits);
        } catch (const liveview::LiveViewError& e) {
            std::fprintf(stderr, "virelune run: %s\n", e.what());
            return kRunCouldNotStart;
        }
        engine::Engine::RunProgress progress;
        const auto turn = [&] { return engine.RunNext(limits, progress); };
        if (options.drive) options.drive(turn);
        else
            while (turn()) {}
        engine.Shutdown();
        end.frames = engine.frameCount();
        end.gameTime = engine.time();
        end.why = WhyTheRunEnded(engine, limits, quitEventFrame, defaultBound);
    } catch (const std::exception& e) {
        engine::LogFormat(engine::LogLevel::Error, "virelune run: {0}", e.what());
        end.why = std::string("a host failure (") + e.what() + ")";
        script::RunReport::StageFailedToStart("the host", e.what());
    }
    return end;
}

// Ends what the run started, logs its last line and gives its exit status.
int FinishRun(const RunOptions& options, const RunEnd& end, const SnapshotPlan& snapshots, ScriptTools& tools) {
    // The SDK stand-ins were made for this run's engine: end their threads
    // now, while everything they use is still there.
    sdk::ThinkingData::ResetDefault();
    sdk::FirebaseAnalytics::ResetDefault();
    sdk::AdMediation::ResetDefault();
    FlushScriptErrorRepeats();
    const std::int64_t errors = script::RunReport::scriptErrors();
    const int missed = ReportMissedSnapshots(snapshots, end.frames);
    int status = kRunEnded;
    if (script::RunReport::stageFailure()) status = kRunStageFailed;
    else if (options.strict && errors > 0) status = kRunScriptErrors;
    else if (snapshots.differing > 0) status = kRunSnapshotDiffers;
    else if (missed > 0) status = kRunSnapshotMissed;
    std::string line = fmt::format("virelune: the run ended after {} frame{} and {:.3f} s of game time: {}", end.frames,
                                   end.frames == 1 ? "" : "s", end.gameTime, end.why);
    if (errors > 0) line += fmt::format("; {} script error{} reached the host", errors, errors == 1 ? "" : "s");
    if (snapshots.differing > 0)
        line += fmt::format("; {} picture{} differed from {} golden one", snapshots.differing,
                            snapshots.differing == 1 ? "" : "s", snapshots.differing == 1 ? "its" : "their");
    if (missed > 0) line += fmt::format("; {} snapshot frame{} never came", missed, missed == 1 ? "" : "s");
    line += fmt::format("; exit status {}", status);
    engine::Log(status == kRunEnded ? engine::LogLevel::Info : engine::LogLevel::Error, line);
    FinishScriptTools(options, tools, status);
    engine::SetLogFile("");
    return status;
}

}  // namespace

const char* RunStatusHelp() {
    return "Exit status: 0 the game ran and ended (the scripts quit, a bound, a signal); 1 the host could not\n"
           "start (its directories); 2 a bad command line (or a log file that cannot be opened, an --input file\n"
           "at fault); 3 a script stage failed to start (no code "
           "archive, a module missing or failing, no MainValue); 4 with --strict, a script error reached the host;\n"
           "5 a --snapshot or --expect-snapshot frame never came; 6 an --expect-snapshot picture differed from its\n"
           "golden one (or there was none to compare with).";
}

int RunGame(const RunOptions& options) {
    if (auto status = PrepareHost(options)) return *status;
    struct ResetKey {
        ~ResetKey() { GameCodeKey::Reset(); }
    } resetKey;
    auto engineOptions = MakeEngineOptions(options);
    if (!engineOptions) return kRunBadCommandLine;

    CheckContent(options);
    g_stopSignal = 0;
    SignalWatcher signals;  // before the engine and the console, so every thread inherits the mask
    if (options.console) StartConsoleInput();
    auto started = StartScriptTools(options, *engineOptions);
    if (const int* status = std::get_if<int>(&started)) return *status;
    ScriptTools& tools = std::get<ScriptTools>(started);

    SnapshotPlan snapshots{options.snapshots, options.expectedSnapshots, options.snapshotOutlines};
    auto end = RunEngine(options, *engineOptions, signals, tools, snapshots);
    if (const int* status = std::get_if<int>(&end)) return *status;
    return FinishRun(options, std::get<RunEnd>(end), snapshots, tools);
}

}  // namespace app
