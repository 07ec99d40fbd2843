#include "host/app.h"

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/time.h"
#include "network/loom.h"
#include "host/lua_main.h"
#include "script/run_report.h"
#include "script/script_failure.h"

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
    initTask_ = StartTask(RunInit());
    engine::Application::SetTargetFrameRate(60);
}

// A broken archive, a missing module or a script error ends the start-up
// here: nothing is ever forwarded then.
engine::Task App::RunInit() {
    // Ends with the start-up, whichever way it ends.
    const engine::FrameHurry hurry = std::move(hurry_);
    try {
        // The callback and the task both die with this behaviour. The task is
        // a named local: g++ 12 destroys a std::function argument made inside
        // a co_await expression twice.
        engine::Task init = luaMain->InitLuaEnv(
            luaParam, [this](std::shared_ptr<LuaMainValue> value) { luaMainValue = std::move(value); });
        co_await std::move(init);
    } catch (const std::exception& e) {
        ReportScriptError("the start of the main stage (require 'LuaMain')", e);
        script::RunReport::StageFailedToStart("the main stage", e.what());
        co_return;
    }
    if (!luaMainValue && !engine::Engine::Require().quitRequested()) {
        // Nothing would ever be forwarded: say so once, naming a global that
        // differs only in case when there is one.
        std::string near;
        try {
            if (luaMain && luaMain->luaenv)
                near = luaMain->luaenv->Eval<std::string>(
                    "for k, v in pairs(_G) do if type(k) == 'string' and k:lower() == 'mainvalue' then "
                    "return k end end return ''");
        } catch (const std::exception&) {}
        std::string why = "LuaMain did not set the global MainValue, so no event reaches the scripts";
        if (!near.empty()) why += " (it set '" + near + "': global names are case-sensitive)";
        engine::LogError("The main stage: " + why);
        script::RunReport::StageFailedToStart("the main stage", why);
    }
}

template <typename F>
void App::Forward(const char* hook, F&& call) {
    if (!luaMainValue) return;
    try {
        call(*luaMainValue);
    } catch (const std::exception& e) {
        ReportScriptError(std::string("MainValue:") + hook, e);
    }
}

void App::Update() {
    // Float arithmetic on purpose: the carried remainder is the game's own.
    duration += engine::Time::deltaTime();
    if (duration > 1.0f) {
        UpdatePreSecond();
        duration -= 1.0f;
    }
    bool back = engine::Input::GetKeyDown(engine::KeyCode::Escape);
    if (back) engine::LogInfo("KeyEscape");
    // One failure ends this frame's forwarding: a failing OnKeyBack skips the
    // frame's Update.
    bool backFailed = false;
    if (back) {
        Forward("OnKeyBack", [&backFailed](LuaMainValue& v) {
            backFailed = true;
            v.OnKeyBack();
            backFailed = false;
        });
    }
    if (backFailed) return;
    Forward("Update", [](LuaMainValue& v) { v.Update(engine::Time::deltaTime()); });
}

void App::UpdatePreSecond() {
    if (luaMain) luaMain->UpdatePreSecond();
}

void App::Coroutine(engine::Task task) { StartTask(std::move(task)); }

void App::LateUpdate() {
    Forward("LateUpdate", [](LuaMainValue& v) { v.LateUpdate(); });
}

void App::Reset() {
    Forward("Reset", [](LuaMainValue& v) { v.Reset(); });
}

void App::OnApplicationPause(bool pause) {
    engine::LogFormat(engine::LogLevel::Info, " OnApplicationPause( {0} )", pause ? "True" : "False");
    Forward("OnApplicationPause", [pause](LuaMainValue& v) { v.OnApplicationPause(pause); });
}

void App::OnApplicationQuit() {
    engine::LogInfo(" OnApplicationQuit()");
    Forward("OnApplicationQuit", [](LuaMainValue& v) { v.OnApplicationQuit(); });
}

void App::OnDisable() {
    Forward("OnDisable", [](LuaMainValue& v) { v.OnDisable(); });
}

void App::OnDestroy() {
    Forward("UnInit", [](LuaMainValue& v) { v.UnInit(); });
    FlushScriptErrorRepeats();
    // Whatever UnInit did, the environment goes, and the start-up task with
    // it (it uses the environment).
    initTask_.Stop();
    luaMainValue.reset();
    if (luaMain) {
        luaMain->Dispose();
        luaMain.reset();
    }
}
