// The hidden behaviour that runs UnityHelper's loads and downloads as tasks
// and the per-frame actions of its list (the downloads' progress relays).
// UnityHelper keeps one on the scene object "UnityHelperMonoBehaviour".
#pragma once

#include "engine/behaviour.h"
#include "base/action.h"
#include "util/action_list.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class UnityHelperBehaviour : public engine::Behaviour {
public:
    using Bytes = std::vector<std::uint8_t>;
    using StringDictionary = std::map<std::string, std::string>;

    // Run once each frame, in order.
    Util::ActionList& UpdateAction() { return updateAction; }

    // Each starts its task on this behaviour; see UnityHelper for what the
    // callbacks receive.
    void LoadFileAsync(const std::string& fileName, Action<std::string> act);
    void LoadBinaryFileAsync(const std::string& fileName, Action<Bytes> act);
    void DownloadFileAsync(const std::string& url, Action<std::string> act);
    void LoadUrlAsync(const std::string& url, const std::string& postData, const StringDictionary& headers,
                      Action<std::string> act);
    void DownloadAndSaveAsync(const std::string& url, const std::string& path, Action<std::string> act,
                              Action<std::string, int> progress);

    static std::string InternalFixLoadFileName(std::string_view name);

    void Awake() override;
    void Update() override;

    // How much of a streamed download's body the completion log line shows;
    // a body up to this size is logged whole.
    static constexpr std::size_t kLoggedBodyLimit = 64 * 1024;

private:
    engine::Task LoadFileTask(std::string fileName, Action<std::string> act);
    engine::Task LoadBinaryFileTask(std::string fileName, Action<Bytes> act);
    engine::Task DownloadFileTask(std::string url, Action<std::string> act);
    engine::Task LoadUrlTask(std::string url, std::string postData, StringDictionary headers, Action<std::string> act);
    engine::Task DownloadAndSaveTask(std::string url, std::string path, Action<std::string> act,
                                     Action<std::string, int> progress);

    Util::ActionList updateAction;
};
