// The helper behaviour's tasks: local loads, downloads and downloads to file.
//
// Every awaitable is a named local before it is awaited: g++ 12 can destroy a
// temporary of a co_await expression twice when it has a destructor (a
// captured shared_ptr then loses a reference it never had).
#include "unity_helper/unity_helper_behaviour.h"

#include "engine/log.h"
#include "engine/web_request.h"
#include "util/download_to_file.h"
#include "util/helper.h"
#include "util/path_name.h"

#include <algorithm>

using engine::LogLevel;
using Util::Helper;

namespace {

// Cleans up after a download task however it ends: when the owner is
// destroyed mid-transfer the coroutine frame goes, and with it this guard,
// which stops the transfer, drops the partial file and the progress relay.
struct DownloadGuard {
    std::shared_ptr<engine::WebRequest> request;
    std::shared_ptr<Util::FileDownload> download;
    engine::Handle<UnityHelperBehaviour> owner;
    Util::ActionList::Id relay = 0;

    void RemoveRelay() {
        if (relay == 0) return;
        if (auto* helper = owner.get()) helper->UpdateAction().Remove(relay);
        relay = 0;
    }
    ~DownloadGuard() {
        RemoveRelay();
        if (request && request->isSent() && !request->isDone()) request->Abort();
        if (download) download->Discard();
    }
};

// The "{0} : {1}" line of a load: the whole text when it is short, its
// beginning and its size otherwise (a log line must not copy a large body).
void LogReceived(const std::string& where, const std::string& text) {
    if (text.size() <= UnityHelperBehaviour::kLoggedBodyLimit) {
        engine::LogFormat(LogLevel::Info, "{0} : {1}", where, text);
    } else {
        engine::LogFormat(LogLevel::Info, "{0} : {1}... ({2} bytes)", where,
                          std::string_view(text).substr(0, UnityHelperBehaviour::kLoggedBodyLimit), text.size());
    }
}

}  // namespace

std::string UnityHelperBehaviour::InternalFixLoadFileName(std::string_view name) {
    if (name.starts_with("jar:file://") || name.starts_with("file://")) return std::string(name);
    return "file://" + std::string(name);
}

void UnityHelperBehaviour::Awake() { engine::Object::DontDestroyOnLoad(*this); }

void UnityHelperBehaviour::Update() {
    if (!updateAction.empty()) updateAction.RunAll();
}

void UnityHelperBehaviour::LoadFileAsync(const std::string& fileName, Action<std::string> act) {
    StartTask(LoadFileTask(fileName, std::move(act)));
}

void UnityHelperBehaviour::LoadBinaryFileAsync(const std::string& fileName, Action<Bytes> act) {
    StartTask(LoadBinaryFileTask(fileName, std::move(act)));
}

void UnityHelperBehaviour::DownloadFileAsync(const std::string& url, Action<std::string> act) {
    StartTask(DownloadFileTask(url, std::move(act)));
}

void UnityHelperBehaviour::LoadUrlAsync(const std::string& url, const std::string& postData,
                                        const StringDictionary& headers, Action<std::string> act) {
    StartTask(LoadUrlTask(url, postData, headers, std::move(act)));
}

void UnityHelperBehaviour::DownloadAndSaveAsync(const std::string& url, const std::string& path,
                                                Action<std::string> act, Action<std::string, int> progress) {
    Util::CheckPathChars(path);
    StartTask(DownloadAndSaveTask(url, path, std::move(act), std::move(progress)));
}

engine::Task UnityHelperBehaviour::LoadFileTask(std::string fileName, Action<std::string> act) {
    std::string location = InternalFixLoadFileName(fileName);
    auto request = engine::WebRequest::Get(location);
    auto sent = request->Send();
    co_await sent;
    LogReceived(location, request->text());
    Helper::InvokeAction(act, request->TakeBody());  // the body is held once
}

engine::Task UnityHelperBehaviour::LoadBinaryFileTask(std::string fileName, Action<Bytes> act) {
    std::string location = InternalFixLoadFileName(fileName);
    std::replace(location.begin(), location.end(), ' ', '+');  // the engine's URL escape of a space
    auto request = engine::WebRequest::Get(location);
    auto sent = request->Send();
    co_await sent;
    std::string body = request->TakeBody();
    Bytes bytes(body.begin(), body.end());
    std::string().swap(body);
    Helper::InvokeAction(act, std::move(bytes));
}

engine::Task UnityHelperBehaviour::DownloadFileTask(std::string url, Action<std::string> act) {
    auto request = engine::WebRequest::Get(url);
    auto sent = request->Send();
    co_await sent;
    LogReceived(url, request->text());
    if (!request->error().empty()) engine::LogError(request->error());
    Helper::InvokeAction(act, request->TakeBody());
}

engine::Task UnityHelperBehaviour::LoadUrlTask(std::string url, std::string postData, StringDictionary headers,
                                               Action<std::string> act) {
    // A Content-Type among the header fields replaces the form type.
    auto request = engine::WebRequest::Post(url, std::move(postData));
    for (const auto& [name, value] : headers) request->SetRequestHeader(name, value);
    auto sent = request->Send();
    co_await sent;
    LogReceived(url, request->text());
    if (!request->error().empty()) engine::LogError(request->error());
    Helper::InvokeAction(act, request->TakeBody());
}

engine::Task UnityHelperBehaviour::DownloadAndSaveTask(std::string url, std::string path, Action<std::string> act,
                                                       Action<std::string, int> progress) {
    DownloadGuard guard;
    guard.owner = HandleOf(*this);
    guard.request = engine::WebRequest::Get(url);
    // The body goes straight to a temporary file beside the target, so memory
    // stays bounded and the target changes only when the whole body is in.
    guard.download = Util::FileDownload::Attach(*guard.request, path, kLoggedBodyLimit);
    if (progress) {
        guard.relay = updateAction.Add([request = guard.request, progress] {
            progress(request->url(), static_cast<int>(request->progress() * 100.0f));
        });
    }
    auto sent = guard.request->Send();
    co_await sent;
    guard.RemoveRelay();

    const auto& request = *guard.request;
    const auto& download = *guard.download;
    // A streamed body is not kept; the log shows what was kept of it.
    if (download.receivedAny()) {
        if (download.receivedBytes() <= kLoggedBodyLimit) {
            engine::LogFormat(LogLevel::Info, "{0} , {1} : {2}", path, url, download.preview());
        } else {
            engine::LogFormat(LogLevel::Info, "{0} , {1} : {2}... ({3} bytes)", path, url, download.preview(),
                              download.receivedBytes());
        }
    } else {
        engine::LogFormat(LogLevel::Info, "{0} , {1} : {2}", path, url, request.text());
    }

    std::string error = request.error();
    if (error.empty() || download.writeFailed()) {
        // The writer thread flushes and renames; the frame goes on meanwhile.
        guard.download->StartCommit();
        auto flushed = engine::WaitUntil([d = guard.download] { return d->commitDone(); });
        co_await flushed;
        // Commit rethrows a failed write, which ends the task: `act` is not
        // called, and the task runner logs the failure.
        guard.download->Commit();
    } else {
        guard.download->Discard();
    }
    guard.download.reset();
    guard.request.reset();
    Helper::InvokeAction(act, error);
}
