#include "hotfix/hotfix_method.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "engine/application.h"
#include "engine/log.h"
#include "engine/web_request.h"
#include "hotfix/hot_fix_main.h"
#include "util/download_to_file.h"
#include "util/path_name.h"
#include "unity_helper/unity_helper.h"

namespace {

// Runs `task` on the current hotfix stage. Without a stage (a call made after
// the last stage is gone) there is nothing to own the task: it is dropped with
// a warning rather than run on some unrelated behaviour.
void StartOnStage(engine::Task task, const char* operation) {
    HotFixMain* stage = HotFixMain::Instance();
    if (!stage) {
        engine::LogFormat(engine::LogLevel::Warning, "hotfix.{0}: no hotfix stage is running", operation);
        return;
    }
    stage->StartTask(std::move(task));
}

template <typename F>
void Require(const F& act, const char* operation) {
    // Thrown inside the script's own call, before a request exists; otherwise an empty callback
    // would show up only after the transfer, when the task invokes it.
    if (!act) throw std::invalid_argument(std::string(operation) + ": act is required");
}

}  // namespace

std::string HotfixMethod::streamingAssetsPath() const { return engine::Application::streamingAssetsPath(); }
std::string HotfixMethod::persistentDataPath() const { return engine::Application::persistentDataPath(); }
std::string HotfixMethod::temporaryCachePath() const { return engine::Application::temporaryCachePath(); }
std::string HotfixMethod::platform() const { return UnityHelper::platform(); }
std::string HotfixMethod::language() const { return UnityHelper::hotfix_language(); }

// NativeHelper::isEditor is this same engine flag.
bool HotfixMethod::Enable() { return !engine::Application::isEditor(); }

// For example, 0.756 gives 75, 1.5 gives 100 and -0.2 gives 0. Converting an out-of-range double
// to int is undefined, so even an infinite fraction must be cut to 100 first.
int HotfixMethod::ProgressPercent(float fraction) {
    if (!(fraction > 0.0f)) return 0;                                         // also NaN
    double percent = std::min(static_cast<double>(fraction) * 100.0, 100.0);  // clamp before the cast
    return static_cast<int>(std::trunc(percent));
}

// The tasks take their arguments by value: the coroutine keeps its own copies, while the strings
// the caller passed may be gone by the time it resumes.
engine::Task HotfixMethod::LoadFileTask(std::string name, Action<std::string> act) {
    std::string address = UnityHelper::InternalFixLoadFileName(name);
    auto request = engine::WebRequest::Get(address);
    co_await request->Send();
    engine::LogFormat(engine::LogLevel::Info, "{0} : {1}", address, request->text());
    act(request->text());
}

engine::Task HotfixMethod::DownloadFileTask(std::string url, Action<std::string> act) {
    auto request = engine::WebRequest::Get(url);
    co_await request->Send();
    engine::LogFormat(engine::LogLevel::Info, "{0} : {1}", url, request->text());
    if (!request->error().empty()) engine::LogError(request->error());
    act(request->text());
}

engine::Task HotfixMethod::DownloadAndSaveTask(std::string url, std::string path,
                                               Action<std::optional<std::string>> act,
                                               Action<std::string, int> progress) {
    auto request = engine::WebRequest::Get(url);
    // Attached before Send so that the target is in place when the first part of the body arrives.
    auto target = Util::FileDownload::Attach(*request, path, 0);
    // Started here but awaited only further down, so the progress reporter can be installed while
    // the transfer is under way.
    auto sent = request->Send();
    if (progress) {
        if (HotFixMain* stage = HotFixMain::Instance()) {
            // The reporter holds the request weakly: the slot may outlive this
            // download when a later one replaces it only after this one ends.
            std::weak_ptr<engine::WebRequest> weak = request;
            stage->DownloadAndSaveAsync = [weak, url, progress] {
                if (auto r = weak.lock()) progress(url, ProgressPercent(r->progress()));
            };
        }
    }
    co_await sent;
    if (HotFixMain* stage = HotFixMain::Instance()) stage->DownloadAndSaveAsync = nullptr;

    std::optional<std::string> error;
    // A failed write aborts the transfer, so the request may carry an error too. Such a case still
    // takes this branch, because Commit rethrows the write failure and act then gets "could not
    // save" with the path and the real cause, not the request's error.
    if (request->error().empty() || target->writeFailed()) {
        // The final flush runs on the writer thread; frames go on meanwhile.
        target->StartCommit();
        // The lambda holds its own copy of target, and Commit is not reached until the flush has
        // ended.
        auto flushed = engine::WaitUntil([target] { return target->commitDone(); });
        co_await flushed;
        try {
            target->Commit();  // rethrows a write failure that aborted the transfer
        } catch (const std::exception& e) {
            target->Discard();
            error = fmt::format("could not save {0}: {1}", path, e.what());
        }
    } else {
        target->Discard();
        error = request->error();
    }
    act(error);
}

void HotfixMethod::LoadFileAsync(const std::string& name, Action<std::string> act) {
    Require(act, "LoadFileAsync");
    StartOnStage(LoadFileTask(name, std::move(act)), "LoadFileAsync");
}

void HotfixMethod::DownloadFileAsync(const std::string& url, Action<std::string> act) {
    Require(act, "DownloadFileAsync");
    StartOnStage(DownloadFileTask(url, std::move(act)), "DownloadFileAsync");
}

void HotfixMethod::DownloadAndSaveAsync(const std::string& url, const std::string& path,
                                        Action<std::optional<std::string>> act, Action<std::string, int> progress) {
    Require(act, "DownloadAndSaveAsync");
    Util::CheckPathChars(path);
    StartOnStage(DownloadAndSaveTask(url, path, std::move(act), std::move(progress)), "DownloadAndSaveAsync");
}

void HotfixMethod::WriteTextToFile(const std::string& path, const std::string& content) {
    UnityHelper::WriteStringToFile(path, content);
}

void HotfixMethod::MoveDir(const std::string& srcPath, const std::string& destPath) {
    UnityHelper::MoveDir(srcPath, destPath);
}

std::optional<std::string> HotfixMethod::GetFileMD5(const std::string& fileName) {
    return UnityHelper::GetFileMD5(fileName);
}

engine::Handle<engine::GameObject> HotfixMethod::LoadUiPrefab(const std::string&) { return {}; }

// A script can call this while it is running: HotfixComplete only starts a task that first waits a
// frame, so the environment is not closed beneath its caller.
void HotfixMethod::Complete(std::optional<HotfixParam> value) {
    HotFixMain* stage = HotFixMain::Instance();
    if (!stage) {
        engine::LogWarning("hotfix.Complete: no hotfix stage is running");
        return;
    }
    stage->HotfixComplete(std::move(value));
}

// The URL is not used; the stage ends just as it does for Complete without a value.
void HotfixMethod::ErrorVersionFile(const std::string&) { Complete(std::nullopt); }

void HotfixMethod::ErrorLocalVersionGreaterRemote(const std::string&) { Complete(std::nullopt); }
