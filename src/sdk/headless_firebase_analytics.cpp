/*
 * Answers the dependency check after a scripted delay and writes events to the shared analytics
 * log. The check takes one of two paths: in a reproducible run a GameTimeCheck counts game time
 * and calls AnswerNow, otherwise a thread in checks_ waits in real time. On both paths the
 * callback runs on a separate thread with mutex_ released. That mutex guards stopping_ and
 * checks_; the destructor sets the one and joins the other, so no waiting check outlives the
 * object it uses.
 */
#include "sdk/headless_firebase_analytics.h"

#include "engine/behaviour.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/host_io.h"
#include "engine/log.h"
#include "engine/task.h"
#include "sdk/sdk_slot.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <utility>

namespace sdk {

namespace {

// Serves both lookups below; the names must also match the list in FirebaseDeviceSection, or the
// profile check and the parser disagree.
constexpr std::array<std::pair<DependencyStatus, std::string_view>, 8> kStatusNames{{
    {DependencyStatus::Available, "Available"},
    {DependencyStatus::UnavailableDisabled, "UnavailableDisabled"},
    {DependencyStatus::UnavailableInvalid, "UnavailableInvalid"},
    {DependencyStatus::UnavailableMissing, "UnavailableMissing"},
    {DependencyStatus::UnavailablePermission, "UnavailablePermission"},
    {DependencyStatus::UnavailableUpdating, "UnavailableUpdating"},
    {DependencyStatus::UnavailableUpdaterequired, "UnavailableUpdaterequired"},
    {DependencyStatus::UnavailableOther, "UnavailableOther"},
}};

}  // namespace

namespace detail {

// Answers a dependency check once its delay of game time has passed, then
// goes.
class GameTimeCheck : public engine::Behaviour {
public:
    std::weak_ptr<HeadlessFirebaseAnalytics> sdk;
    double seconds = 0;
    std::function<void(DependencyStatus)> done;

    void Start() override { StartTask(Wait()); }

private:
    engine::Task Wait() {
        co_await engine::WaitForSeconds(seconds);
        // If the SDK has been dropped meanwhile, the check ends without calling done.
        if (auto answering = sdk.lock()) answering->AnswerNow(std::move(done));
        engine::Object::Destroy(gameObject());
    }
};

}  // namespace detail

namespace {

SdkSlot<FirebaseAnalytics>& Slot() {
    static SdkSlot<FirebaseAnalytics> slot([](engine::Engine& e) -> std::shared_ptr<FirebaseAnalytics> {
        FirebaseScript script = FirebaseScript::FromSection(e.device().Section("firebase"));
        script.faults = SdkFaults(e.device(), "FirebaseAnalytics");
        return std::make_shared<HeadlessFirebaseAnalytics>(std::move(script),
                                                           AnalyticsLog::ForDataDir(e.options().dataDir));
    });
    return slot;
}

}  // namespace

std::string_view DependencyStatusName(DependencyStatus status) {
    for (const auto& [s, name] : kStatusNames)
        if (s == status) return name;
    return "UnavailableOther";
}

std::optional<DependencyStatus> ParseDependencyStatus(std::string_view name) {
    for (const auto& [s, n] : kStatusNames)
        if (n == name) return s;
    return std::nullopt;
}

std::shared_ptr<FirebaseAnalytics> FirebaseAnalytics::Current() { return Slot().Get(); }
void FirebaseAnalytics::Install(std::shared_ptr<FirebaseAnalytics> sdk) { Slot().Install(std::move(sdk)); }
void FirebaseAnalytics::ResetDefault() { Slot().Reset(); }

engine::DeviceProfileSection FirebaseDeviceSection() {
    return {"firebase", [](const nlohmann::json& v, engine::ProfileCheck& check) {
                check.Keys(v, {"dependency_status", "check_seconds"});
                check.OneOf(
                    v, "dependency_status",
                    {"Available", "UnavailableDisabled", "UnavailableInvalid", "UnavailableMissing",
                     "UnavailablePermission", "UnavailableUpdating", "UnavailableUpdaterequired", "UnavailableOther"});
                check.Number(v, "check_seconds");
                if (v.contains("check_seconds") && v["check_seconds"].get<double>() < 0)
                    check.Fail("check_seconds", "must not be negative");
            }};
}

FirebaseScript FirebaseScript::FromSection(const nlohmann::json& section) {
    FirebaseScript s;
    if (auto status = ParseDependencyStatus(section.value("dependency_status", std::string("Available"))))
        s.status = *status;
    s.checkSeconds = section.value("check_seconds", 0.2);
    return s;
}

HeadlessFirebaseAnalytics::HeadlessFirebaseAnalytics(FirebaseScript script, std::shared_ptr<AnalyticsLog> log)
    : script_(script), log_(std::move(log)) {}

HeadlessFirebaseAnalytics::~HeadlessFirebaseAnalytics() {
    {
        // Changed under the lock so that a check between testing stopping_ and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    WaitForChecks();
}

void HeadlessFirebaseAnalytics::CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) {
    script_.faults.Check("CheckAndFixDependenciesAsync");
    const DependencyStatus status = script_.status;
    // Game time needs an engine and the main thread, and GameTimeCheck needs a weak pointer to
    // this object; where one of them is lacking, the check falls through to the thread.
    if (engine::HostIo::reproducible() && !engine::HostIo::OffMainThread() && engine::Engine::Current() &&
        !weak_from_this().expired()) {
        // A reproducible run counts the delay in game time, so the answer
        // comes after the same frame on every run.
        auto object = engine::GameObject::Create("FirebaseDependencyCheck");
        engine::Object::DontDestroyOnLoad(*object);
        auto check = object->AddComponent<detail::GameTimeCheck>();
        check->sdk = weak_from_this();
        check->seconds = script_.checkSeconds;
        check->done = std::move(done);
        return;
    }
    const auto delay = std::chrono::duration<double>(script_.checkSeconds);
    // Held while the thread is added, so WaitForChecks cannot swap the list halfway; the new
    // thread waits for this lock before it starts its delay.
    std::lock_guard lock(mutex_);
    checks_.emplace_back([this, delay, status, done = std::move(done)] {
        {
            // A run that ends before the answer leaves the check unanswered.
            std::unique_lock wait(mutex_);
            // wait_for returns the predicate's value: true means the SDK is stopping, false that
            // the full delay has passed. The mutex is free during the wait, so several checks can
            // run side by side.
            if (stop_.wait_for(wait, delay, [this] { return stopping_; })) return;
        }
        // The lock is released first, so done may start another check or drop the last reference;
        // only captured copies are used from here on.
        if (done) done(status);
    });
}

void HeadlessFirebaseAnalytics::AnswerNow(std::function<void(DependencyStatus)> done) {
    // The continuation runs on a thread of the SDK's, as on a device, and the
    // main thread waits for it: scripts that read what it sets see it from
    // the same moment on every run.
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    std::thread([status = script_.status, &done] {
        if (done) done(status);
    }).join();
}

void HeadlessFirebaseAnalytics::WaitForChecks() {
    std::vector<std::thread> running;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out so that joining happens without the lock: a waiting check
        // needs mutex_ to wake and would otherwise block forever. Unless stopping_ is set, this
        // waits out each delay and the answers are still given.
        running.swap(checks_);
    }
    for (auto& t : running) {
        if (!t.joinable()) continue;
        // A continuation that dropped the last reference ends the SDK on its
        // own check thread, which cannot wait for itself.
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
}

void HeadlessFirebaseAnalytics::SetAnalyticsCollectionEnabled(bool enabled) {
    script_.faults.Check("SetAnalyticsCollectionEnabled");
    if (collection_.exchange(enabled) != enabled)
        engine::LogInfo(fmt::format("device: analytics collection {}", enabled ? "on" : "off"));
}

void HeadlessFirebaseAnalytics::LogEvent(const std::string& name) { LogEvent(name, {}); }

void HeadlessFirebaseAnalytics::LogEvent(const std::string& name, const std::vector<Parameter>& parameters) {
    script_.faults.Check("LogEvent");
    // Events sent while collection is off are dropped, not held for later.
    if (!collection_.load()) return;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    // A repeated name keeps its first position and takes the last value; an absent value is
    // written as null.
    for (const auto& p : parameters) {
        if (p.value) params[p.name] = *p.value;
        else params[p.name] = nullptr;
    }
    // Append logs the first write failure itself, so its result is not passed on; with no log the
    // event goes nowhere.
    if (log_) log_->Append("firebase", name, params, AnalyticsLog::ReproducibleGameTime());
}

}  // namespace sdk
