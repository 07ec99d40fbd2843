// UnityHelper: the members that forward to the engine (paths, log,
// preferences, build strings, clipboard, URLs, resources).
#include "unity_helper/unity_helper.h"

#include "unity_helper/main_value.h"
#include "engine/application.h"
#include "engine/clipboard.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/player_prefs.h"
#include "engine/resources.h"
#include "engine/time.h"
#include "util/run_action_on_start.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

std::string UnityHelper::dataPath() { return engine::Application::dataPath(); }
std::string UnityHelper::streamingAssetsPath() { return engine::Application::streamingAssetsPath(); }
std::string UnityHelper::persistentDataPath() { return engine::Application::persistentDataPath(); }
std::string UnityHelper::temporaryCachePath() { return engine::Application::temporaryCachePath(); }

void UnityHelper::Log(std::string_view text) { engine::LogInfo(text); }
void UnityHelper::LogWarning(std::string_view text) { engine::LogWarning(text); }
void UnityHelper::LogError(std::string_view text) { engine::LogError(text); }

std::string UnityHelper::GetPlayerPrefsString(const std::string& key) { return engine::PlayerPrefs::GetString(key); }

void UnityHelper::SetPlayerPrefsString(const std::string& key, const std::string& value) {
    engine::PlayerPrefs::SetString(key, value);
}

void UnityHelper::ClearAllPlayerPrefs() { engine::PlayerPrefs::DeleteAll(); }

std::string UnityHelper::Version() { return MainValue::Version(); }

std::string UnityHelper::FullVersion() {
    auto buildtime = ResourcesLoadText("buildtime");
    if (buildtime && !buildtime->empty()) return fmt::format("Build:v{0}-{1}", Version(), *buildtime);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("Build:v{0}-{1:04}{2:02}{3:02}", Version(), local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday);
}

std::string UnityHelper::DeviceModel() { return engine::SystemInfo::deviceModel(); }

std::int64_t UnityHelper::GenerateId6w() {
    // Local time in 100 ns ticks since 0001-01-01.
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() / 100;
    std::int64_t ticks = sinceEpoch + static_cast<std::int64_t>(local.tm_gmtoff) * 10'000'000 + unixStartTime * 10'000;
    return GenerateId6w(ticks, engine::Time::time());
}

void UnityHelper::CopyToClipboard(const std::string& text) { engine::Clipboard::SetText(text); }

void UnityHelper::OpenURL(const std::string& url) { engine::Application::OpenURL(url); }

void UnityHelper::QuitGame() { engine::Application::Quit(); }

std::optional<std::string> UnityHelper::ResourcesLoadText(const std::string& name) {
    return engine::Resources::LoadText(name);
}

void UnityHelper::RunActionOnNextStart(Action<> act) {
    RunActionOnEndOfFrame([act = std::move(act)] { RunActionOnStart::Run(act); });
}
