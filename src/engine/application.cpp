// The static faces of the current engine: Application, SystemInfo, Time,
// Input; and the system-language names.
#include "engine/application.h"

#include "engine/engine.h"
#include "engine/input.h"
#include "engine/log.h"
#include "engine/time.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace engine {

namespace {

// Indexed by the numeric value of SystemLanguage, so the order here must match the enumeration
// exactly. ParseSystemLanguage also uses it in reverse, turning a matching index back into the
// enumerator.
constexpr const char* kLanguageNames[] = {
    "Afrikaans",  "Arabic",   "Basque",  "Belarusian",    "Bulgarian",  "Catalan",           "Chinese",
    "Czech",      "Danish",   "Dutch",   "English",       "Estonian",   "Faroese",           "Finnish",
    "French",     "German",   "Greek",   "Hebrew",        "Hungarian",  "Icelandic",         "Indonesian",
    "Italian",    "Japanese", "Korean",  "Latvian",       "Lithuanian", "Norwegian",         "Polish",
    "Portuguese", "Romanian", "Russian", "SerboCroatian", "Slovak",     "Slovenian",         "Spanish",
    "Swedish",    "Thai",     "Turkish", "Ukrainian",     "Vietnamese", "ChineseSimplified", "ChineseTraditional",
    "Unknown",
};
// Catches a missing or extra name, but not two swapped ones. It relies on Unknown being the last
// enumerator: its value is 42, and the table has 43 entries.
static_assert(std::size(kLanguageNames) == static_cast<std::size_t>(SystemLanguage::Unknown) + 1);

// ISO 639-1 codes of the languages above.
struct LocaleCode {
    const char* code;
    SystemLanguage language;
};
// Codes are lower case because they are compared with lowered input. Several codes may share a
// language, as nb, nn and no do for Norwegian. Chinese is absent because its script depends on the
// region, which ParseSystemLanguage works out itself.
constexpr LocaleCode kLocaleCodes[] = {
    {"af", SystemLanguage::Afrikaans},     {"ar", SystemLanguage::Arabic},        {"eu", SystemLanguage::Basque},
    {"be", SystemLanguage::Belarusian},    {"bg", SystemLanguage::Bulgarian},     {"ca", SystemLanguage::Catalan},
    {"cs", SystemLanguage::Czech},         {"da", SystemLanguage::Danish},        {"nl", SystemLanguage::Dutch},
    {"en", SystemLanguage::English},       {"et", SystemLanguage::Estonian},      {"fo", SystemLanguage::Faroese},
    {"fi", SystemLanguage::Finnish},       {"fr", SystemLanguage::French},        {"de", SystemLanguage::German},
    {"el", SystemLanguage::Greek},         {"he", SystemLanguage::Hebrew},        {"hu", SystemLanguage::Hungarian},
    {"is", SystemLanguage::Icelandic},     {"id", SystemLanguage::Indonesian},    {"it", SystemLanguage::Italian},
    {"ja", SystemLanguage::Japanese},      {"ko", SystemLanguage::Korean},        {"lv", SystemLanguage::Latvian},
    {"lt", SystemLanguage::Lithuanian},    {"nb", SystemLanguage::Norwegian},     {"nn", SystemLanguage::Norwegian},
    {"no", SystemLanguage::Norwegian},     {"pl", SystemLanguage::Polish},        {"pt", SystemLanguage::Portuguese},
    {"ro", SystemLanguage::Romanian},      {"ru", SystemLanguage::Russian},       {"sh", SystemLanguage::SerboCroatian},
    {"hr", SystemLanguage::SerboCroatian}, {"sr", SystemLanguage::SerboCroatian}, {"sk", SystemLanguage::Slovak},
    {"sl", SystemLanguage::Slovenian},     {"es", SystemLanguage::Spanish},       {"sv", SystemLanguage::Swedish},
    {"th", SystemLanguage::Thai},          {"tr", SystemLanguage::Turkish},       {"uk", SystemLanguage::Ukrainian},
    {"vi", SystemLanguage::Vietnamese},
};

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: passing tolower a negative char, as bytes above 127 can
    // be, is undefined behaviour.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Gives the path accessors something to refer to when there is no engine; returning a reference to
// a temporary string would dangle.
const std::string& Empty() {
    static const std::string empty;
    return empty;
}

}  // namespace

const char* SystemLanguageName(SystemLanguage language) {
    auto i = static_cast<std::size_t>(language);
    // The bounds check covers values cast from arbitrary integers: a negative one becomes a huge
    // size_t and also yields "Unknown".
    return i < std::size(kLanguageNames) ? kLanguageNames[i] : "Unknown";
}

// Tries full enumeration names first, then the alternate spelling, then a locale name. The text
// "unknown" matches the table and returns SystemLanguage::Unknown, which callers must tell apart
// from nullopt, the result for unrecognised input.
std::optional<SystemLanguage> ParseSystemLanguage(std::string_view name) {
    std::string lower = Lower(name);
    if (lower.empty()) return std::nullopt;
    for (std::size_t i = 0; i < std::size(kLanguageNames); ++i)
        if (lower == Lower(kLanguageNames[i])) return static_cast<SystemLanguage>(i);
    if (lower == "hugarian") return SystemLanguage::Hungarian;
    // A locale name: language code, then an optional region and encoding.
    std::string code = lower.substr(0, lower.find_first_of("_-.@"));
    // The size test avoids substr throwing when the name has no separator. For "en_US.UTF-8", code
    // is "en", rest is "us.utf-8" and region is "us"; for "ja", rest and region are both empty.
    std::string rest = lower.size() > code.size() ? lower.substr(code.size() + 1) : "";
    std::string region = rest.substr(0, rest.find_first_of(".@"));
    if (code == "zh") {
        if (region == "tw" || region == "hk" || region == "mo" || region == "hant")
            return SystemLanguage::ChineseTraditional;
        // Only a bare "zh" means plain Chinese. "zh_TW.UTF-8" has already returned Traditional,
        // while "zh_CN" and "zh.UTF-8", which has an encoding but no region, go on to Simplified.
        if (region.empty() && rest.empty()) return SystemLanguage::Chinese;
        return SystemLanguage::ChineseSimplified;
    }
    if (code.size() < 2 || code.size() > 3) return std::nullopt;
    for (const auto& lc : kLocaleCodes)
        if (code == lc.code) return lc.language;
    return std::nullopt;
}

// The first variable that yields a language wins. Unset, empty, C or POSIX, and unrecognised
// values all fall through to the next one: with LC_ALL=C and LANG=ja_JP.UTF-8, and the others
// unset, the result is Japanese. From LANGUAGE=de:en only "de" is tried.
SystemLanguage SystemLanguageFromEnvironment() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string_view v(value);
        v = v.substr(0, v.find(':'));  // LANGUAGE may list several
        if (v == "C" || v == "POSIX" || v.rfind("C.", 0) == 0) continue;
        if (auto lang = ParseSystemLanguage(v)) return *lang;
    }
    return SystemLanguage::Unknown;
}

// Like the other accessors below, this looks up the current engine on every call and falls back to
// a neutral value when there is none, so it can be called before an engine exists.
const std::string& Application::streamingAssetsPath() {
    Engine* e = Engine::Current();
    return e ? e->options().packagedDir : Empty();
}
const std::string& Application::persistentDataPath() {
    Engine* e = Engine::Current();
    return e ? e->options().dataDir : Empty();
}
const std::string& Application::temporaryCachePath() {
    Engine* e = Engine::Current();
    return e ? e->options().cacheDir : Empty();
}
const std::string& Application::dataPath() {
    Engine* e = Engine::Current();
    return e ? e->options().appDataDir : Empty();
}
bool Application::isEditor() {
    Engine* e = Engine::Current();
    return e && e->options().isEditor;
}
bool Application::isPlaying() {
    Engine* e = Engine::Current();
    // Both tests are needed, since an engine can still be current after it has shut down.
    return e && !e->isShutDown();
}
bool Application::isPaused() {
    Engine* e = Engine::Current();
    return e && e->paused();
}
SystemLanguage Application::systemLanguage() {
    Engine* e = Engine::Current();
    // Comes from the engine's options; the environment is not consulted here.
    return e ? e->options().language : SystemLanguage::Unknown;
}
void Application::OpenURL(const std::string& url) {
    // Logged even without an engine, but recorded only when there is one to hold the list.
    LogInfo("OpenURL: " + url);
    if (Engine* e = Engine::Current()) e->RecordOpenURL(url);
}
std::vector<std::string> Application::openedURLs() {
    Engine* e = Engine::Current();
    return e ? e->openedURLs() : std::vector<std::string>{};
}
void Application::Quit() {
    if (Engine* e = Engine::Current()) e->RequestQuit();
}
int Application::targetFrameRate() {
    Engine* e = Engine::Current();
    // Without an engine this reports -1, the same value that stands for the platform default.
    return e ? e->targetFrameRate() : -1;
}
void Application::SetTargetFrameRate(int framesPerSecond) {
    if (Engine* e = Engine::Current()) e->SetTargetFrameRate(framesPerSecond);
}

std::string SystemInfo::deviceModel() {
    Engine* e = Engine::Current();
    // A non-empty option overrides the real machine; uname is asked only when there is no engine
    // or the option is empty.
    if (e && !e->options().deviceModel.empty()) return e->options().deviceModel;
    struct utsname u {};
    if (uname(&u) != 0) return "Unknown";
    return std::string(u.machine) + " " + u.sysname;
}

// Narrowing to float loses precision as time grows: past 131072 seconds, about 36 hours,
// neighbouring floats are 1/64 second apart, close to a whole frame at 60 per second. Use
// timeAsDouble for long runs.
float Time::time() { return static_cast<float>(timeAsDouble()); }
double Time::timeAsDouble() {
    Engine* e = Engine::Current();
    return e ? e->time() : 0.0;
}
float Time::deltaTime() {
    Engine* e = Engine::Current();
    // The step is 0 without an engine, so code that divides by it needs its own check.
    return e ? static_cast<float>(e->deltaTime()) : 0.0f;
}
float Time::fixedDeltaTime() {
    Engine* e = Engine::Current();
    return e ? static_cast<float>(e->fixedDeltaTime()) : 0.0f;
}
void Time::SetFixedDeltaTime(float seconds) {
    // Without an engine the value is dropped, not kept for one created later; the other setters
    // behave the same way.
    if (Engine* e = Engine::Current()) e->SetFixedDeltaTime(seconds);
}
float Time::maximumDeltaTime() {
    Engine* e = Engine::Current();
    return e ? static_cast<float>(e->maximumDeltaTime()) : 0.0f;
}
void Time::SetMaximumDeltaTime(float seconds) {
    if (Engine* e = Engine::Current()) e->SetMaximumDeltaTime(seconds);
}
float Time::realtimeSinceStartup() { return static_cast<float>(realtimeSinceStartupAsDouble()); }
double Time::realtimeSinceStartupAsDouble() {
    Engine* e = Engine::Current();
    return e ? e->realtimeSinceStartup() : 0.0;
}
std::int64_t Time::frameCount() {
    Engine* e = Engine::Current();
    return e ? e->frameCount() : 0;
}

bool Input::GetKeyDown(KeyCode key) {
    Engine* e = Engine::Current();
    // With no engine, no key counts as pressed, held or released.
    return e && e->GetKeyDown(key);
}
bool Input::GetKey(KeyCode key) {
    Engine* e = Engine::Current();
    return e && e->GetKey(key);
}
bool Input::GetKeyUp(KeyCode key) {
    Engine* e = Engine::Current();
    return e && e->GetKeyUp(key);
}

}  // namespace engine
