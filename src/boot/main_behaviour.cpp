#include "boot/main_behaviour.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "script/code_key.h"
#include "util/const_value.h"
#include "unity_helper/main_value.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "hotfix/hot_fix_main.h"
#include "platform/native_helper.h"
#include "host/app.h"
#include "util/helper.h"
#include "util/regex.h"
#include "unity_helper/unity_helper.h"

namespace {

// The archives the first screens need before any update has run.
const char* const kLoginArchive = "ui/login.unity3d";

// "(\d+)[ \t]+(\d+)", written so that its first match is found in linear time
// even in a huge run of digits: a match can only begin where a run of digits
// begins, and neither run ever gives a digit back to the blanks. The first
// match and its groups are those of the plain pattern.
const Util::Regex& VersionPattern() {
    static const Util::Regex pattern("(?<!\\d)(\\d++)[ \\t]++(\\d++)");
    return pattern;
}

// A 32-bit signed decimal of ASCII digits only. Other decimal digits match the
// pattern's \d but do not parse.
bool ParseInt32(const std::string& text, int& value) {
    std::int32_t parsed = 0;
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, parsed);
    if (ec != std::errc() || stop != end) return false;
    value = parsed;
    return true;
}

// The whole text of a file, or nothing when there is no regular file there.
// An unreadable file reads as no version: the installed content then counts
// as stale and is cleared, which is the safe way for the boot to go on.
std::optional<std::string> ReadInstalledVersion(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        engine::LogFormat(engine::LogLevel::Warning, "cannot read {0}", path);
        return std::nullopt;
    }
    return std::move(text).str();
}

bool GameHasCodeKey() {
    try {
        return GameCodeKey::Current().has_value();
    } catch (const std::invalid_argument&) {
        return true;  // a build key that cannot be read still refuses installed code
    }
}

void CreateHotfixStage() {
    engine::LogInfo("LoadHotfix");
    Main::StartHotfixStage("Hotfix");
}

}  // namespace

void Main::Start() {
    Game::Type::ConstValue::Init();
    if (!bFirst) {
        engine::Object::Destroy(gameObject());
        return;
    }
    bFirst = false;
    hurry_ = engine::FrameHurry::Begin();

    if (!Game::Type::ConstValue::IsSimulateMode() || NativeHelper::isEditor()) {
        LoadHotfix();
        return;
    }
    // The completion may run after this behaviour is gone (a scene load while
    // the check waits): it must not touch it then.
    engine::Handle<Main> self = engine::HandleOf(*this);
    StartTask(CheckPackageVersion([self] {
        if (Main* main = self.get()) main->CheckVersionResult();
    }));
}

void Main::SplitVersion(std::optional<std::string_view> version, int& minorVersion, int& majorVersion) {
    minorVersion = 0;
    majorVersion = 0;
    if (!version) return;
    const auto match = VersionPattern().Match(*version);
    int minor = 0, major = 0;
    if (!match || !(*match)[1] || !ParseInt32(*(*match)[1], minor)) return;
    if (!(*match)[2] || !ParseInt32(*(*match)[2], major)) return;
    minorVersion = minor;
    majorVersion = major;
}

engine::Task Main::CheckPackageVersion(Action<> act) {
    // On a device the packaged directory is already a location ("jar:file://");
    // a plain directory, as on a desktop, needs "file://" to be requested.
    auto request = engine::WebRequest::Get(UnityHelper::InternalFixLoadFileName(
        fmt::format("{0}/{1}", UnityHelper::streamingAssetsPath(), MainValue::VersionFileName)));
    co_await request->Send();

    // The outcome is not inspected: a failed request leaves no usable text.
    int packagedMinor = 0, packagedMajor = 0;
    SplitVersion(request->text(), packagedMinor, packagedMajor);

    if (packagedMinor != 0 && packagedMajor != 0) {
        const std::string root = MainValue::GetHotfixPathRoot();
        const std::string installedPath = UnityHelper::CombinePath(root, MainValue::VersionFileName);
        const auto installed = ReadInstalledVersion(installedPath);
        int installedMinor = 0, installedMajor = 0;
        // With the game's code key the installed version is the one signed
        // archives vouched for: version.txt holds what a server said.
        const bool keyed = GameHasCodeKey();
        const std::string recordPath = UnityHelper::CombinePath(root, std::string(kCodeVersionRecord));
        if (const auto record = keyed ? ReadCodeVersionRecord(recordPath) : std::nullopt) {
            installedMinor = record->version.minor;
            installedMajor = record->version.major;
        } else if (installed) {
            SplitVersion(*installed, installedMinor, installedMajor);
            // A damaged file clears everything installed: say so, or the
            // lost update is a mystery.
            if (installedMinor == 0 || installedMajor == 0) {
                engine::LogFormat(engine::LogLevel::Warning,
                                  "{0} holds no usable content version: the installed content is cleared",
                                  installedPath);
            }
        }

        const bool stale = installedMinor == 0 || installedMajor == 0 || installedMajor < packagedMajor ||
                           (installedMajor == packagedMajor && installedMinor < packagedMinor);
        if (stale) {
            UnityHelper::DeleteDirectory(root);
            std::error_code ec;
            if (!std::filesystem::is_directory(root, ec)) UnityHelper::CreateDirectory(root);
            clearOldHotfix = true;
            // What is installed now is the packaged content: no signed
            // archive older than it may be installed over it.
            if (keyed) WriteCodeVersionRecord(recordPath, {script::ContentVersion{packagedMinor, packagedMajor}});
        }
    }
    Util::Helper::InvokeAction(act);
}

void Main::CheckVersionResult() {
    auto list = std::make_shared<ArchiveList>(ArchiveList{kLoginArchive});
    engine::Handle<Main> self = engine::HandleOf(*this);
    UnzipAssetBundle(std::move(list), [self] {
        if (Main* main = self.get()) main->LoadHotfix();
        else CreateHotfixStage();  // the boot goes on without its object
    });
}

void Main::UnzipAssetBundle(std::shared_ptr<ArchiveList> fileList, Action<> act) {
    while (fileList && !fileList->empty()) {
        const std::string entry = std::move(fileList->back());
        fileList->pop_back();

        const std::string destination =
            UnityHelper::CombinePath(UnityHelper::persistentDataPath(), MainValue::HotfixPath, "assets", entry);
        // An archive that is already installed is never overwritten here.
        if (UnityHelper::FileExist(destination)) continue;

        const std::string source = UnityHelper::CombinePath(UnityHelper::streamingAssetsPath(), entry);
        UnityHelper::MakeDir(destination);
        UnityHelper::LoadBinaryFileAsync(source, [fileList, act, source, destination](UnityHelper::Bytes bytes) {
            engine::LogFormat(engine::LogLevel::Info, "zipFilePath = {0} , Size = {1}", source, bytes.size());
            UnityHelper::WriteBytesToFile(destination, bytes);
            UnzipAssetBundle(fileList, act);
        });
        return;
    }
    Util::Helper::InvokeAction(act);
}

void Main::LoadHotfix() {
    CreateHotfixStage();
    engine::Object::Destroy(gameObject());
}

engine::Handle<HotFixMain> Main::StartHotfixStage(const std::string& objectName) {
    engine::Handle<HotFixMain> stage = engine::GameObject::Create(objectName)->AddComponent<HotFixMain>();
    stage->onComplete = [](std::optional<HotfixParam> hotfixParam) { ReLoadHotfix(std::move(hotfixParam)); };
    return stage;
}

void Main::ReLoadHotfix(std::optional<HotfixParam> hotfixParam) {
    bool rerunAsked = false;
    if (hotfixParam) {
        if (auto it = hotfixParam->find("runHotfix"); it != hotfixParam->end()) {
            if (auto flag = it->second.AsBool()) {
                rerunAsked = *flag;
            } else {
                // Only a boolean true asks for a rerun; anything else is a
                // script mistake that must not stop the application.
                engine::LogFormat(engine::LogLevel::Warning,
                                  "runHotfix is not a boolean ({0}); not running the hotfix again",
                                  it->second.ToString());
            }
        }
    }
    if (rerunAsked && !runHotfix) {
        runHotfix = true;
        StartHotfixStage("ReHotfix");
        return;
    }
    if (runHotfix && hotfixParam) (*hotfixParam)["runHotfix"] = true;
    LoadApp(std::move(hotfixParam));
}

void Main::LoadApp(std::optional<HotfixParam> hotfixParam) {
    engine::LogInfo("Create App");
    engine::Handle<App> app = engine::GameObject::Create("App")->AddComponent<App>();
    if (clearOldHotfix) {
        if (!hotfixParam) hotfixParam.emplace();
        (*hotfixParam)["runHotfix"] = true;
    }
    app->luaParam = std::move(hotfixParam);
}
