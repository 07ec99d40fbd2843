// Playing the game headless. The engine owns the loop; this file sets it up
// from the command line, starts the first scene with the boot behaviour, and
// turns SIGINT and SIGTERM into the engine's graceful quit.
//
// Signals: SIGINT and SIGTERM are blocked in every thread (the mask is set
// before the engine or any pool thread exists, so all threads inherit it) and
// taken by one watcher thread with sigtimedwait. The watcher only sets a flag
// and wakes the engine's pacing wait; a small behaviour reads the flag in the
// next frame and asks the engine to quit, so the quit happens on the main
// thread between frames, like a quit asked for by the scripts. A second signal
// ends the process at once, for a game that no longer gets to its next frame.
#include "app/run_command.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <memory>
#include <mutex>
#include <thread>

#include "app/device_sections.h"
#include "boot/main_behaviour.h"
#include "engine/application.h"
#include "engine/behaviour.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/task.h"
#include "engine/ui/input_file.h"
#include "engine/ui/snapshot.h"
#include "engine/ui/ui_world.h"
#include "script/code_key.h"
#include "sdk/ad_mediation.h"
#include "sdk/firebase_analytics.h"
#include "sdk/thinking_data.h"
#include "script/bridge/lua_env.h"
#include "script/run_settings.h"

namespace fs = std::filesystem;

namespace app {
namespace {

std::atomic<bool> g_stopAsked{false};

class SignalWatcher {
public:
    SignalWatcher() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        thread_ = std::thread([this] { Watch(); });
    }
    ~SignalWatcher() {
        done_ = true;
        thread_.join();
        // A signal that came after the loop ended has nothing left to stop.
        const timespec none{0, 0};
        while (sigtimedwait(&set_, nullptr, &none) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    // Called once the engine exists, so the watcher can end its pacing wait.
    void SetEngine(engine::Engine* engine) {
        std::lock_guard lock(mutex_);
        engine_ = engine;
    }

private:
    void Watch() {
        const timespec tick{0, 100'000'000};
        while (!done_) {
            const int sig = sigtimedwait(&set_, nullptr, &tick);
            if (sig <= 0) continue;
            if (g_stopAsked.exchange(true)) {
                static const char message[] = "virelune: second signal, stopping at once\n";
                (void)!write(STDERR_FILENO, message, sizeof message - 1);
                _exit(128 + sig);
            }
            std::lock_guard lock(mutex_);
            if (engine_) engine_->Wake();
        }
    }

    sigset_t set_{}, previous_{};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    engine::Engine* engine_ = nullptr;
    std::thread thread_;
};

// Turns a stop signal into the engine's quit, on the main thread, in the
// frame after the signal came. It survives scene loads.
class StopOnSignal : public engine::Behaviour {
public:
    void Update() override {
        if (g_stopAsked.load()) engine::Application::Quit();
    }
};

// Draws the canvas at the end of the frames asked for (`--snapshot`), after
// everything of the frame has run. A snapshot that cannot be written is an
// error line; the run goes on.
class SnapshotTaker : public engine::Behaviour {
public:
    std::vector<std::pair<std::int64_t, fs::path>> snapshots;
    bool outlines = false;
    void Start() override { StartTask(Take()); }

private:
    engine::Task Take() {
        while (!snapshots.empty()) {
            co_await engine::EndOfFrame();
            const std::int64_t frame = engine::Engine::Require().frameCount();
            for (const auto& [at, file] : snapshots) {
                if (at != frame) continue;
                std::string error;
                if (engine::ui::WriteSnapshot(file.string(), {outlines}, &error))
                    engine::LogFormat(engine::LogLevel::Info, "snapshot: frame {0} -> {1}", frame, file.string());
                else
                    engine::LogFormat(engine::LogLevel::Error, "snapshot: frame {0}: {1}", frame, error);
            }
            std::erase_if(snapshots, [&](const auto& s) { return s.first <= frame; });
        }
    }
};

engine::SystemLanguage ChooseLanguage(const std::string& name) {
    if (!name.empty()) {
        if (auto language = engine::ParseSystemLanguage(name)) return *language;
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

}  // namespace

int RunGame(const RunOptions& options) {
    engine::SetMinimumLogLevel(options.logLevel);
    if (!options.logFile.empty() && !engine::SetLogFile(options.logFile.string())) {
        std::fprintf(stderr, "virelune run: cannot open the log file %s\n", options.logFile.c_str());
        return 2;
    }
    if (!MakeDirectory(options.data, "data") || !MakeDirectory(options.cache, "cache")) return 1;
    for (const auto& [key, value] : options.settings) RunSettings::Set(key, value);
    if (!options.codeKey.empty()) {
        try {
            GameCodeKey::Use(script::ReadWholeFile(options.codeKey));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "virelune run: cannot use the code key %s: %s\n", options.codeKey.c_str(), e.what());
            return 2;
        }
    }
    struct ResetKey {
        ~ResetKey() { GameCodeKey::Reset(); }
    } resetKey;
    script::LuaEnv::SetFileSearchersDefault(options.systemLuaModules);

    engine::EngineOptions engineOptions;
    if (!options.device.empty()) {
        try {
            engineOptions.device = std::make_shared<const engine::DeviceProfile>(
                engine::DeviceProfile::Load(options.device, DeviceSections()));
        } catch (const engine::DeviceProfileError& e) {
            std::fprintf(stderr, "virelune run: %s\n", e.what());
            return 2;
        }
    }
    engineOptions.packagedDir = fs::absolute(options.packaged).lexically_normal().string();
    engineOptions.dataDir = fs::absolute(options.data).lexically_normal().string();
    engineOptions.cacheDir = fs::absolute(options.cache).lexically_normal().string();
    engineOptions.appDataDir = ProgramDir().string();
    engineOptions.resourcesDir = (ProgramDir() / "resources").string();
    engineOptions.isEditor = options.editor;
    engineOptions.language = ChooseLanguage(options.language);
    engineOptions.screenWidth = options.screenWidth;
    engineOptions.screenHeight = options.screenHeight;
    if (options.delta) {
        engineOptions.clockMode = engine::ClockMode::FixedDelta;
        engineOptions.fixedDelta = *options.delta;
        engineOptions.hostIoWait = options.ioWait;
    } else {
        engineOptions.clockMode = options.unthrottled ? engine::ClockMode::Unthrottled : engine::ClockMode::RealTime;
    }

    g_stopAsked = false;
    SignalWatcher signals;  // before the engine, so every thread it starts inherits the mask
    int status = 0;
    try {
        engine::Engine engine(engineOptions);
        signals.SetEngine(&engine);
        struct Detach {
            SignalWatcher& watcher;
            ~Detach() { watcher.SetEngine(nullptr); }
        } detach{signals};
        for (const auto& event : options.events) engine.ScheduleEvent(event.frame, event.kind);
        if (!options.input.empty()) {
            auto& ui = engine.ui();
            std::vector<std::string> warnings;
            try {
                ui.SetInput(engine::ui::LoadInputFile(options.input, ui.screenWidth, ui.screenHeight, &warnings));
            } catch (const engine::ui::InputFileError& e) {
                std::fprintf(stderr, "virelune run: %s\n", e.what());
                return 1;
            }
            for (const auto& w : warnings) engine::LogFormat(engine::LogLevel::Warning, "input: {0}", w);
        }

        // The first scene: one object with the boot behaviour, the first of
        // the game's code to run.
        engine::GameObject::Create("Main")->AddComponent<Main>();

        auto host = engine::GameObject::Create("VireluneHost");
        engine::Object::DontDestroyOnLoad(*host);
        host->AddComponent<StopOnSignal>();
        if (!options.snapshots.empty()) {
            auto taker = host->AddComponent<SnapshotTaker>();
            taker->snapshots = options.snapshots;
            taker->outlines = options.snapshotOutlines;
        }

        engine::RunLimits limits;
        limits.frames = options.frames;
        limits.seconds = options.seconds;
        engine.Run(limits);
    } catch (const std::exception& e) {
        engine::LogFormat(engine::LogLevel::Error, "virelune run: {0}", e.what());
        status = 1;
    }
    // The SDK stand-ins were made for this run's engine: end their threads
    // now, while everything they use is still there.
    sdk::ThinkingData::ResetDefault();
    sdk::FirebaseAnalytics::ResetDefault();
    sdk::AdMediation::ResetDefault();
    engine::SetLogFile("");
    return status;
}

}  // namespace app
