// The services the hotfix stage gives its scripts, found in their global
// "hotfix": the device directories, platform and language names, text loads,
// downloads with saving and progress, a few file operations, and the three
// ways to end the stage. Asynchronous operations run as tasks on the current
// stage (`HotFixMain::Instance()`), so they die with it; every callback comes
// in a later frame than the call.
#pragma once

#include <optional>
#include <string>

#include "engine/game_object.h"
#include "engine/task.h"
#include "host/hotfix_param.h"
#include "base/action.h"

class HotfixMethod {
public:
    // Directories and names (properties for the scripts).
    std::string streamingAssetsPath() const;
    std::string persistentDataPath() const;
    std::string temporaryCachePath() const;
    std::string platform() const;  // "android"
    std::string language() const;  // "en"

    // True unless the program runs inside the development editor.
    static bool Enable();

    // Text of a local or packaged file (`name` as a path or a file:// or
    // jar:file:// location); empty when it cannot be read. The whole text is
    // logged.
    void LoadFileAsync(const std::string& name, Action<std::string> act);

    // GET of `url`; `act` gets the response text, also after an error (whose
    // text goes to the error log).
    void DownloadFileAsync(const std::string& url, Action<std::string> act);

    // GET of `url` saved to `path` (directories made as needed). The body is
    // written to a temporary file beside `path` as it arrives and renamed over
    // `path` only on success, so `path` is either the old file or the whole
    // new one. `act` gets nothing on success and the error text on failure;
    // `progress`, when given, gets the URL and the whole percent once per
    // frame through the stage's single progress slot.
    void DownloadAndSaveAsync(const std::string& url, const std::string& path, Action<std::optional<std::string>> act,
                              Action<std::string, int> progress);

    void WriteTextToFile(const std::string& path, const std::string& content);
    void MoveDir(const std::string& srcPath, const std::string& destPath);
    // 32 lowercase hex digits, or nothing when the file cannot be read.
    std::optional<std::string> GetFileMD5(const std::string& fileName);
    // Always none.
    engine::Handle<engine::GameObject> LoadUiPrefab(const std::string& prefabName);

    // End the stage (teardown on the next frame): with parameters, or without.
    void Complete(std::optional<HotfixParam> value);
    void ErrorVersionFile(const std::string& url);
    void ErrorLocalVersionGreaterRemote(const std::string& url);

    // The tasks behind the asynchronous operations, for callers that run them
    // on a behaviour of their own.
    static engine::Task LoadFileTask(std::string name, Action<std::string> act);
    static engine::Task DownloadFileTask(std::string url, Action<std::string> act);
    static engine::Task DownloadAndSaveTask(std::string url, std::string path, Action<std::optional<std::string>> act,
                                            Action<std::string, int> progress);

    // The whole percent a download reports for a completed fraction (0..1):
    // truncated towards zero, clamped to 0..100.
    static int ProgressPercent(float fraction);
};
