// The scripts' face of UnityHelper: one registration per member the scripts
// may call. The work stays in UnityHelper; these lambdas only adapt nil texts
// and callbacks.
#include "unity_helper/unity_helper_bindings.h"

#include "script/bridge/env_observer.h"
#include "script/bridge/registration.h"

#include "engine/log.h"
#include "engine/task.h"
#include "engine/web_request.h"
#include "unity_helper/unity_helper.h"

#include <optional>
#include <string>
#include <string_view>

namespace {

using OptText = std::optional<std::string>;

// A script function run as a task on the shared helper behaviour: each
// coroutine.yield() waits for the next frame, coroutine.yield(s) for s
// seconds of game time. The task ends with the function, with its
// environment, or with the helper; a script error goes to the error log.
engine::Task RunScriptCoroutine(script::LuaRef thread) {
    for (;;) {
        lua_State* L = thread.state();
        if (!L) co_return;  // the environment is gone
        thread.Push(L);
        lua_State* co = lua_tothread(L, -1);
        lua_pop(L, 1);
        int results = 0;
        script::detail::NotifyThreadResuming(co);
        int status = lua_resume(co, L, 0, &results);
        if (status == LUA_YIELD) {
            double seconds = -1.0;
            if (results >= 1 && lua_type(co, -results) == LUA_TNUMBER) seconds = lua_tonumber(co, -results);
            lua_pop(co, results);
            // Awaitables are named locals: see unity_helper_behaviour.cpp.
            if (seconds >= 0.0) {
                auto delay = engine::WaitForSeconds(seconds);
                co_await delay;
            } else {
                auto frame = engine::NextFrame();
                co_await frame;
            }
            continue;
        }
        if (status != LUA_OK) {
            const char* message = lua_tostring(co, -1);
            engine::LogError(std::string("StartCoroutine: ") + (message ? message : "error object is not a string"));
        }
        co_return;
    }
}

void StartScriptCoroutine(const script::LuaFunction& fn) {
    lua_State* L = fn.state();
    if (!L) return;
    if (!lua_checkstack(L, 2)) throw std::runtime_error("StartCoroutine: stack overflow");
    lua_State* co = lua_newthread(L);
    fn.Push(co);
    script::LuaRef thread(L, -1);
    lua_pop(L, 1);
    UnityHelper::StartCoroutine(RunScriptCoroutine(std::move(thread)));
}

}  // namespace

void script::RegisterUnityHelperBindings(script::Registry& r) {
    // What UnityHelper.LoadFileAsync(name) hands back: the unsent request,
    // which the script sends and then polls (or waits for in a coroutine).
    r.Class<engine::WebRequest>("engine.WebRequest", "A web request or local file read.")
        .Method("Send", "Starts the request; it is done in a later frame.", [](engine::WebRequest& w) { w.Send(); })
        .Property("url", "The location asked for.", [](const engine::WebRequest& w) { return w.url(); })
        .Property("isDone", "True once the request has finished.",
                  [](const engine::WebRequest& w) { return w.isDone(); })
        .Property("progress", "0..1 of the body received.", [](const engine::WebRequest& w) { return w.progress(); })
        .Property("responseCode", "The HTTP status (200 for a local file read, 0 without a response).",
                  [](const engine::WebRequest& w) { return static_cast<std::int64_t>(w.responseCode()); })
        .Property("error", "The error text, or nil on success.",
                  [](const engine::WebRequest& w) { return w.error().empty() ? OptText() : OptText(w.error()); })
        .Property("text", "The received text.", [](const engine::WebRequest& w) { return w.text(); })
        .Property("bytes", "The received bytes.", [](const engine::WebRequest& w) { return w.CopyBytes(); });
    r.Class<UnityHelper>("UnityHelper", "Paths, files, loads and downloads, hashes, preferences and other services.")
        // Paths and files.
        .Static("CombinePath", "Joins path parts with '/'; a rooted part starts the path again.",
                [](script::VarArgs<OptText> parts) {
                    if (parts.empty())
                        throw std::invalid_argument(
                            "bad argument #1 to 'UnityHelper.CombinePath' (string expected, got no value)");
                    return UnityHelper::CombinePath(parts);
                })
        .Static("FileExist", "Whether the file exists (always true outside the data directory).",
                [](const std::string& path) { return UnityHelper::FileExist(path); })
        .Static("MakeDir", "Creates the directory that will hold the given file.",
                [](const std::string& path) { UnityHelper::MakeDir(path); })
        .Static("CreateDirectory", "Creates the directory with all missing levels.",
                [](const std::string& path) { UnityHelper::CreateDirectory(path); })
        .Static("CopyFile", "Copies a file; fails when the destination exists.",
                [](const std::string& src, const std::string& dest) { UnityHelper::CopyFile(src, dest); })
        .Static("MoveDir", "Moves a directory tree over another; failures are only logged.",
                [](const std::string& src, const std::string& dest) { UnityHelper::MoveDir(src, dest); })
        .Static("WriteBytesToFile", "Creates or replaces a file with the bytes, atomically.",
                [](const std::string& path, const script::Bytes& bytes) { UnityHelper::WriteBytesToFile(path, bytes); })
        .Static("WriteStringToFile", "Creates or replaces a file with the text (UTF-8), atomically.",
                [](const std::string& path, const std::string& text) { UnityHelper::WriteStringToFile(path, text); })
        .Static("ReadBytesToFile", "The whole content of a file; a missing file is an error.",
                [](const std::string& path) { return UnityHelper::ReadBytesToFile(path); })
        .Static("DeleteDirectory", "Deletes every file of the tree; the directories stay.",
                [](const std::string& dir) { UnityHelper::DeleteDirectory(dir); })
        .StaticProperty("dataPath", "The application's data directory.", [] { return UnityHelper::dataPath(); })
        .StaticProperty("streamingAssetsPath", "The packaged content directory.",
                        [] { return UnityHelper::streamingAssetsPath(); })
        .StaticProperty("persistentDataPath", "The writable, persistent data directory.",
                        [] { return UnityHelper::persistentDataPath(); })
        .StaticProperty("temporaryCachePath", "The temporary cache directory.",
                        [] { return UnityHelper::temporaryCachePath(); })

        // Asynchronous loads and downloads.
        .Static("LoadFileAsync", "Loads a local or packaged file's text; fn(text) in a later frame.",
                [](const std::string& name, Action<std::string> act) { UnityHelper::LoadFileAsync(name, act); })
        .Static("LoadFileAsync", "The unsent GET request for a local or packaged file.",
                [](const std::string& name) { return UnityHelper().LoadFileAsync(name); })
        .Static("LoadBinaryFileAsync", "Loads a local or packaged file's bytes; fn(bytes) in a later frame.",
                [](const std::string& name, Action<script::Bytes> act) { UnityHelper::LoadBinaryFileAsync(name, act); })
        .Static("DownloadFileAsync", "GET of a URL; fn(responseText) in a later frame.",
                [](const std::string& url, Action<std::string> act) { UnityHelper::DownloadFileAsync(url, act); })
        .Static("LoadUrlAsync", "POST of a form body with header fields; fn(responseText).",
                [](const std::string& url, const std::string& postData,
                   std::optional<UnityHelper::StringDictionary> headers, Action<std::string> act) {
                    UnityHelper::LoadUrlAsync(url, postData, headers.value_or(UnityHelper::StringDictionary{}), act);
                })
        .Static("DownloadAndSaveAsync",
                "Downloads a URL into a file; fn(errorText or nil), progress(url, percent) each frame.",
                [](const std::string& url, const std::string& path, Action<OptText> act,
                   Action<std::string, int> progress) {
                    Action<std::string> result;
                    if (act) {
                        result = [act](const std::string& error) { act(error.empty() ? OptText() : OptText(error)); };
                    }
                    UnityHelper::DownloadAndSaveAsync(url, path, result, progress);
                })

        .Static("SetWebRequestTimeouts",
                "Seconds without a connection, and of less than 16 bytes a second, after which a request made "
                "later fails (defaults 15 and 30; 0: none).",
                [](double connectSeconds, double stallSeconds) {
                    UnityHelper::SetWebRequestTimeouts(connectSeconds, stallSeconds);
                })
        .Static("SetWebRequestBodyLimit",
                "Bytes of a body kept in memory past which a request made later fails (default 256 MiB; 0: none). "
                "Downloads to a file have no limit.",
                [](std::int64_t bytes) { UnityHelper::SetWebRequestBodyLimit(bytes); })

        .Static("StartCoroutine",
                "Runs fn as a coroutine, one step per frame: coroutine.yield() waits a frame, yield(s) s seconds.",
                [](script::LuaFunction fn) { StartScriptCoroutine(fn); })

        // General utilities.
        .Static("Log", "Writes an information line to the log.", [](std::string_view t) { UnityHelper::Log(t); })
        .Static("LogWarning", "Writes a warning line to the log.",
                [](std::string_view t) { UnityHelper::LogWarning(t); })
        .Static("LogError", "Writes an error line to the log.", [](std::string_view t) { UnityHelper::LogError(t); })
        .Static("GetPlayerPrefsString", "The stored preference text, or '' when unset.",
                [](const std::string& key) { return UnityHelper::GetPlayerPrefsString(key); })
        .Static("SetPlayerPrefsString", "Stores a preference text (durable at once).",
                [](const std::string& key, const std::string& value) { UnityHelper::SetPlayerPrefsString(key, value); })
        .Static("ClearAllPlayerPrefs", "Deletes every stored preference.", [] { UnityHelper::ClearAllPlayerPrefs(); })
        .Static("GetFileMD5", "MD5 of a file as 32 lowercase hex digits, or nil.",
                [](const std::string& path) { return UnityHelper::GetFileMD5(path); })
        .Static("MD5String", "MD5 of a text's UTF-8 bytes as 32 lowercase hex digits.",
                [](std::string_view text) { return UnityHelper::MD5String(text); })
        .Static("EncodeBase64", "Standard Base64 of the bytes.",
                [](const script::Bytes& bytes) { return UnityHelper::EncodeBase64(bytes); })
        .Static("ByteToString", "The bytes decoded as UTF-8.",
                [](const script::Bytes& bytes) { return UnityHelper::ByteToString(bytes); })
        .StaticProperty("CurrentTicks", "Milliseconds since 0001-01-01 UTC.",
                        [] { return UnityHelper::CurrentTicks(); })
        .StaticProperty("CurrentUnixTime", "Milliseconds since 1970-01-01 UTC.",
                        [] { return UnityHelper::CurrentUnixTime(); })
        .StaticProperty("Version", "The build version, \"" VIRELUNE_VERSION "\".",
                        [] { return UnityHelper::Version(); })
        .StaticProperty("FullVersion", "\"Build:v<version>-<build time>\".", [] { return UnityHelper::FullVersion(); })
        .StaticProperty("platform", "\"android\".", [] { return UnityHelper::platform(); })
        .StaticProperty("hotfix_language", "\"en\".", [] { return UnityHelper::hotfix_language(); })
        .StaticProperty("NotUnZip", "Always true.", [] { return UnityHelper::NotUnZip(); })
        .StaticProperty("DeviceModel", "The device model as the engine reports it.",
                        [] { return UnityHelper::DeviceModel(); })
        .Static("GenerateId6w", "A quick time-based identifier in [0, 2^32); not unique.",
                [] { return UnityHelper::GenerateId6w(); })
        .Static("RegexMatch", "Whether the pattern matches anywhere in the text; false for a bad pattern or nil.",
                [](OptText str, OptText reg, bool isMultiLine) {
                    if (!str || !reg) return false;
                    return UnityHelper::RegexMatch(*str, *reg, isMultiLine);
                })
        .Static("ToStringArray", "A new list with the texts in order.",
                [](const std::vector<std::string>& list) { return UnityHelper::ToStringArray(list); })
        .Static("ToListString", "The list of texts, typed.",
                [](std::vector<std::string> list) { return UnityHelper::ToListString(std::move(list)); })
        .Static(
            "ToDictionaryStringString", "The text dictionary, typed.",
            [](UnityHelper::StringDictionary dict) { return UnityHelper::ToDictionaryStringString(std::move(dict)); })
        .Static("CopyToClipboard", "Puts the text on the clipboard.",
                [](const std::string& text) { UnityHelper::CopyToClipboard(text); })
        .Static("OpenURL", "Asks the system to open the URL.",
                [](const std::string& url) { UnityHelper::OpenURL(url); })
        .Static("QuitGame", "Ends the application after this frame.", [] { UnityHelper::QuitGame(); })
        .Static("ResourcesLoadText", "The built-in text resource, or nil.",
                [](const std::string& name) { return UnityHelper::ResourcesLoadText(name); })
        .Static("RunActionOnEndOfFrame", "Runs fn at the end of this frame.",
                [](Action<> act) { UnityHelper::RunActionOnEndOfFrame(act); })
        .Static("RunActionOnNextStart", "Runs fn when a fresh behaviour starts after this frame.",
                [](Action<> act) { UnityHelper::RunActionOnNextStart(act); });
}
