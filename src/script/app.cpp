/*
 * Keeps the script environment running for the lifetime of the App behaviour. Start publishes the
 * instance, creates LuaMain and starts its initialisation as a task, which later delivers
 * luaMainValue, the entry to the scripts. Until then the frame, pause, quit and reset calls pass
 * the scripts by. OnDestroy lets the scripts finish before it takes the environment down.
 */
#include "script/app.h"

#include "engine/application.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/time.h"
#include "network/loom.h"
#include "script/lua_main.h"

namespace {
engine::Handle<App>& CurrentApp() {
    static engine::Handle<App> app;
    return app;
}
}  // namespace

App::App() = default;
App::~App() = default;

App* App::Instance() { return CurrentApp().get(); }

void App::Start() {
    engine::LogWarning(std::string("Application.systemLanguage = ") +
                       engine::SystemLanguageName(engine::Application::systemLanguage()));
    CurrentApp() = engine::HandleOf(*this);
    engine::Object::DontDestroyOnLoad(*this);
    Loom::Initialize();
    luaMain = std::make_unique<LuaMain>();
    // The callback and the task both die with this behaviour.
    initTask_ = StartTask(luaMain->InitLuaEnv(
        luaParam, [this](std::shared_ptr<LuaMainValue> value) { luaMainValue = std::move(value); }));
    engine::Application::SetTargetFrameRate(60);
}

void App::Update() {
    // Float arithmetic on purpose: the carried remainder is the game's own.
    duration += engine::Time::deltaTime();
    // Runs at most once a frame and carries the rest over: 0.99 + 0.03 gives 1.02, one call, 0.02
    // kept. After a 3.5 second frame the backlog is worked off over the next frames.
    if (duration > 1.0f) {
        UpdatePreSecond();
        duration -= 1.0f;
    }
    if (engine::Input::GetKeyDown(engine::KeyCode::Escape)) {
        engine::LogInfo("KeyEscape");
        if (luaMainValue) luaMainValue->OnKeyBack();
    }
    if (luaMainValue) luaMainValue->Update(engine::Time::deltaTime());
}

void App::UpdatePreSecond() {
    if (luaMain) luaMain->UpdatePreSecond();
}

void App::Coroutine(engine::Task task) { StartTask(std::move(task)); }

void App::LateUpdate() {
    if (luaMainValue) luaMainValue->LateUpdate();
}

void App::Reset() {
    if (luaMainValue) luaMainValue->Reset();
}

void App::OnApplicationPause(bool pause) {
    engine::LogFormat(engine::LogLevel::Info, " OnApplicationPause( {0} )", pause ? "True" : "False");
    if (luaMainValue) luaMainValue->OnApplicationPause(pause);
}

void App::OnApplicationQuit() {
    engine::LogInfo(" OnApplicationQuit()");
    if (luaMainValue) luaMainValue->OnApplicationQuit();
}

void App::OnDisable() {
    if (luaMainValue) luaMainValue->OnDisable();
}

void App::OnDestroy() {
    // Whatever UnInit does, the environment goes: a failing script must not
    // keep the code archive loaded.
    struct DisposeOnExit {
        App& app;
        ~DisposeOnExit() {
            // Stopped first, so the task cannot deliver a new luaMainValue during the teardown.
            app.initTask_.Stop();
            // Released before Dispose, while its environment still exists.
            app.luaMainValue.reset();
            if (app.luaMain) {
                app.luaMain->Dispose();
                app.luaMain.reset();
            }
        }
    } dispose{*this};
    // The scripts' last call; dispose's destructor runs after it, also when it throws.
    if (luaMainValue) luaMainValue->UnInit();
}
