#include "hotfix/hot_fix_main.h"

#include "engine/log.h"
#include "hotfix/lua_hotfix.h"
#include "script/run_report.h"
#include "script/script_failure.h"

namespace {
// The most recent stage, as a handle: it reads as empty once that behaviour
// is gone, so a late service call cannot reach a freed stage.
engine::Handle<HotFixMain>& CurrentStage() {
    static engine::Handle<HotFixMain> stage;
    return stage;
}
}  // namespace

HotFixMain::HotFixMain() = default;
HotFixMain::~HotFixMain() = default;

HotFixMain* HotFixMain::Instance() { return CurrentStage().get(); }

void HotFixMain::Start() {
    CurrentStage() = engine::HandleOf(*this);
    if (!lua) lua = std::make_unique<LuaHotfix>();
    initTask_ = StartTask(RunInit());
}

// A broken archive, a missing module or a script error ends the start-up
// here: the stage then waits with nothing to tick.
engine::Task HotFixMain::RunInit() {
    // Ends with the start-up, whichever way it ends.
    const engine::FrameHurry hurry = std::move(hurry_);
    try {
        co_await lua->InitLuaEnv(gameObject().name());
    } catch (const std::exception& e) {
        ReportScriptError("the start of the hotfix stage (require 'Hotfix.LuaHotfixMain')", e);
        script::RunReport::StageFailedToStart("the hotfix stage \"" + gameObject().name() + "\"", e.what());
    }
}

void HotFixMain::Update() {
    if (lua && lua->hotfixManager) {
        try {
            lua->hotfixManager->Update();
        } catch (const std::exception& e) {
            // This frame's step ends here, progress report included.
            ReportScriptError("hotfixManager:Update", e);
            return;
        }
    }
    if (DownloadAndSaveAsync) {
        // Run a copy: a progress callback that starts another download
        // replaces the slot, which would destroy the reporter while it runs.
        Action<> report = DownloadAndSaveAsync;
        report();
    }
}

void HotFixMain::HotfixComplete(std::optional<HotfixParam> value) {
    if (completing_) {
        engine::LogWarning("hotfix.Complete: the stage is already completing; this request is ignored");
        return;
    }
    completing_ = true;
    hurry_ = engine::FrameHurry::Begin();
    StartTask(internalHotfixComplete(std::move(value)));
}

engine::Task HotFixMain::internalHotfixComplete(std::optional<HotfixParam> hotfixParam) {
    co_await engine::NextFrame();

    std::unique_ptr<LuaHotfix> taken = std::move(lua);
    try {
        // The start-up task uses the environment: it must never resume once
        // the environment is gone (it may still be waiting for the archive).
        initTask_.Stop();
        engine::Object::Destroy(gameObject());
        if (taken) taken->Dispose();
    } catch (...) {
        // Teardown failures must not keep the game from going on.
    }
    taken.reset();
    FlushScriptErrorRepeats();

    // The behaviour is destroyed with its object at the end of this frame;
    // the hand-over runs from a copy so it may start the next stage freely.
    auto next = onComplete;
    if (next) next(std::move(hotfixParam));
    hurry_.End();  // the next stage holds its own from its creation
}
