// The application as the game sees it (the engine's Application): paths,
// flags, language, URL opening, quitting and the target frame rate, for the
// current Engine. Main thread only unless noted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The device language, with the engine's names and numbering.
enum class SystemLanguage {
    Afrikaans = 0,
    Arabic,
    Basque,
    Belarusian,
    Bulgarian,
    Catalan,
    Chinese,
    Czech,
    Danish,
    Dutch,
    English,
    Estonian,
    Faroese,
    Finnish,
    French,
    German,
    Greek,
    Hebrew,
    Hungarian,
    Icelandic,
    Indonesian,
    Italian,
    Japanese,
    Korean,
    Latvian,
    Lithuanian,
    Norwegian,
    Polish,
    Portuguese,
    Romanian,
    Russian,
    SerboCroatian,
    Slovak,
    Slovenian,
    Spanish,
    Swedish,
    Thai,
    Turkish,
    Ukrainian,
    Vietnamese,
    ChineseSimplified,
    ChineseTraditional,
    Unknown,
};

// "English", "ChineseSimplified", ...
const char* SystemLanguageName(SystemLanguage language);
// From an enumeration name (case-insensitive, "Hugarian" accepted as the
// engine spells it) or a locale name such as "en_US.UTF-8", "zh_CN", "zh-TW",
// "ja". Nothing when the name is not recognised.
std::optional<SystemLanguage> ParseSystemLanguage(std::string_view name);
// From the LANGUAGE / LC_ALL / LC_MESSAGES / LANG environment; Unknown when none fits.
SystemLanguage SystemLanguageFromEnvironment();

class Application {
public:
    // The packaged (read-only) content directory.
    static const std::string& streamingAssetsPath();
    // The persistent, writable data directory.
    static const std::string& persistentDataPath();
    // The temporary cache directory.
    static const std::string& temporaryCachePath();
    // The application's own data directory (where the executable lives).
    static const std::string& dataPath();

    // Running inside the development editor rather than a device build.
    static bool isEditor();
    // An engine exists and has not shut down.
    static bool isPlaying();
    // Between a pause event and the matching resume.
    static bool isPaused();
    static SystemLanguage systemLanguage();

    // Headless: records the URL and logs "OpenURL: <url>" at info level.
    static void OpenURL(const std::string& url);
    // Every URL opened so far, in order (tests).
    static std::vector<std::string> openedURLs();

    // Asks for the graceful end: after the current frame (or before the next
    // one, between frames) every behaviour gets OnApplicationQuit, every object
    // is destroyed, and Engine::Run returns.
    static void Quit();

    // Frames per second the real-time mode paces to; -1 (the default) means
    // the platform's default, 60.
    static int targetFrameRate();
    static void SetTargetFrameRate(int framesPerSecond);
};

// The device as the engine reports it.
class SystemInfo {
public:
    // "<machine> <system>" from uname, e.g. "x86_64 Linux", unless set in the
    // engine options.
    static std::string deviceModel();
};

}  // namespace engine
