// UnityHelper: the shared helper behaviour and the asynchronous operations,
// which run as its tasks.
#include "unity_helper/unity_helper.h"

#include <stdexcept>

#include "engine/engine.h"
#include "engine/web_request.h"
#include "unity_helper/unity_helper_behaviour.h"

namespace {
// The shared helper; a handle, so a destroyed helper reads as gone.
engine::Handle<UnityHelperBehaviour> unityHelperMonoBehaviour;
}  // namespace

UnityHelperBehaviour& UnityHelper::HelperMonoBehaviour() {
    // One on its way out (destroyed this frame) counts as gone too: tasks
    // started on it would die with it at the end of the frame.
    if (!unityHelperMonoBehaviour || unityHelperMonoBehaviour->isDestroyPending() ||
        unityHelperMonoBehaviour->gameObject().isDestroyPending()) {
        auto object = engine::GameObject::Create("UnityHelperMonoBehaviour");
        unityHelperMonoBehaviour = object->AddComponent<UnityHelperBehaviour>();
    }
    return *unityHelperMonoBehaviour;
}

std::string UnityHelper::InternalFixLoadFileName(std::string_view name) {
    return UnityHelperBehaviour::InternalFixLoadFileName(name);
}

void UnityHelper::LoadFileAsync(const std::string& fileName, Action<std::string> act) {
    HelperMonoBehaviour().LoadFileAsync(fileName, std::move(act));
}

void UnityHelper::LoadBinaryFileAsync(const std::string& fileName, Action<Bytes> act) {
    HelperMonoBehaviour().LoadBinaryFileAsync(fileName, std::move(act));
}

void UnityHelper::DownloadFileAsync(const std::string& url, Action<std::string> act) {
    HelperMonoBehaviour().DownloadFileAsync(url, std::move(act));
}

void UnityHelper::LoadUrlAsync(const std::string& url, const std::string& postData, const StringDictionary& headers,
                               Action<std::string> act) {
    HelperMonoBehaviour().LoadUrlAsync(url, postData, headers, std::move(act));
}

void UnityHelper::DownloadAndSaveAsync(const std::string& url, const std::string& path, Action<std::string> act,
                                       Action<std::string, int> progress) {
    HelperMonoBehaviour().DownloadAndSaveAsync(url, path, std::move(act), std::move(progress));
}

void UnityHelper::SetWebRequestTimeouts(double connectSeconds, double stallSeconds) {
    if (!(connectSeconds >= 0) || !(stallSeconds >= 0))
        throw std::invalid_argument("time-outs must be 0 or more seconds");
    engine::WebRequestLimits limits = engine::WebRequest::DefaultLimits();
    limits.connectTimeout = connectSeconds;
    limits.stallTimeout = stallSeconds;
    engine::WebRequest::SetDefaultLimits(limits);
}

void UnityHelper::SetWebRequestBodyLimit(std::int64_t bytes) {
    if (bytes < 0) throw std::invalid_argument("the body limit must be 0 or more bytes");
    engine::WebRequestLimits limits = engine::WebRequest::DefaultLimits();
    limits.maxBodyBytes = static_cast<std::uint64_t>(bytes);
    engine::WebRequest::SetDefaultLimits(limits);
}

void UnityHelper::StartCoroutine(engine::Task task) { HelperMonoBehaviour().StartTask(std::move(task)); }

std::shared_ptr<engine::WebRequest> UnityHelper::LoadFileAsync(const std::string& filename) {
    return engine::WebRequest::Get(InternalFixLoadFileName(filename));
}

engine::Task UnityHelper::RunEndOfFrame(Action<> act) {
    auto end = engine::EndOfFrame();  // named: see unity_helper_behaviour.cpp
    co_await end;
    if (act) act();
}

void UnityHelper::RunActionOnEndOfFrame(Action<> act) { StartCoroutine(RunEndOfFrame(std::move(act))); }
