/*
 * Carries analytics events to the analytics file through a queue and one worker thread. Track
 * stamps and queues an event; Work takes events off in order, and Record merges their properties
 * and appends them. A Track on the constructing thread also creates, once, a frame-end behaviour
 * whose Settle holds that thread until the queue is drained, making the calls posted through
 * MainThreadCalls meanwhile. The queue, the provider and the busy and stop flags share mutex_,
 * which is not held while the provider is asked.
 */
#include "sdk/headless_thinking_data.h"

#include "engine/behaviour.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/task.h"
#include "sdk/main_thread_calls.h"
#include "sdk/sdk_slot.h"

#include <chrono>

#include <fmt/format.h>

namespace sdk {

namespace detail {

// Records each frame's events at its end, and what is left when the game
// quits, while the scripts that give their properties still run.
class ThinkingDataFrameEnd : public engine::Behaviour {
public:
    std::weak_ptr<HeadlessThinkingData> sdk;

    // From Awake: the frame that made it ends with a settle too.
    void Awake() override {
        MainThreadCalls::StartAnswering();
        StartTask(EveryFrameEnd());
    }
    void OnApplicationQuit() override { Settle(); }
    void OnDestroy() override {
        // This settle comes before StopAnswering so that calls the worker posts meanwhile still
        // count as answered; the other way round, GiveUpUnlessAnswered could drop a call this wait
        // was about to make.
        Settle();
        MainThreadCalls::StopAnswering();
    }

private:
    void Settle() {
        if (auto recording = sdk.lock()) recording->Settle();
    }
    engine::Task EveryFrameEnd() {
        for (;;) {
            co_await engine::EndOfFrame();
            Settle();
        }
    }
};

}  // namespace detail

namespace {

SdkSlot<ThinkingData>& Slot() {
    static SdkSlot<ThinkingData> slot([](engine::Engine& e) -> std::shared_ptr<ThinkingData> {
        return std::make_shared<HeadlessThinkingData>(
            ThinkingDataScript::FromSection(e.device().Section("thinkingdata")),
            AnalyticsLog::ForDataDir(e.options().dataDir));
    });
    return slot;
}

}  // namespace

std::shared_ptr<ThinkingData> ThinkingData::Current() { return Slot().Get(); }
void ThinkingData::Install(std::shared_ptr<ThinkingData> sdk) { Slot().Install(std::move(sdk)); }
void ThinkingData::ResetDefault() { Slot().Reset(); }

engine::DeviceProfileSection ThinkingDataDeviceSection() {
    return {"thinkingdata", [](const nlohmann::json& v, engine::ProfileCheck& check) {
                check.Keys(v, {"ask_on"});
                check.OneOf(v, "ask_on", {"sdk_thread", "caller"});
            }};
}

ThinkingDataScript ThinkingDataScript::FromSection(const nlohmann::json& section) {
    return ThinkingDataScript{.askOnCaller = section.value("ask_on", std::string("sdk_thread")) == "caller"};
}

// worker_ is the last member declared, so the mutex, queue and flags that Work uses exist before
// the thread starts.
HeadlessThinkingData::HeadlessThinkingData(ThinkingDataScript script, std::shared_ptr<AnalyticsLog> log)
    : script_(script), log_(std::move(log)), worker_([this] { Work(); }) {}

HeadlessThinkingData::~HeadlessThinkingData() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    else worker_.join();
}

// Copies the provider under the lock but calls it without: a provider waiting for a main-thread
// call would otherwise block Idle, and with it the thread that has to make that call.
std::shared_ptr<const Properties> HeadlessThinkingData::Ask() {
    std::shared_ptr<DynamicSuperPropertiesProvider> provider;
    {
        std::lock_guard lock(mutex_);
        provider = provider_;
    }
    if (!provider) return nullptr;
    try {
        return provider->GetDynamicSuperProperties();
    } catch (const std::exception& e) {
        engine::LogError(fmt::format("device: thinkingdata: the dynamic super properties failed: {}", e.what()));
        return nullptr;
    }
}

void HeadlessThinkingData::Track(const std::string& eventName, Properties properties) {
    Pending event{eventName, std::move(properties), nullptr, false, AnalyticsLog::ReproducibleGameTime()};
    WatchFrames();
    if (script_.askOnCaller) {
        event.super = Ask();
        // Set even when Ask returned null, so that Record does not ask a second time on the
        // worker.
        event.asked = true;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(event));
    }
    wake_.notify_all();
}

void HeadlessThinkingData::SetDynamicSuperProperties(std::shared_ptr<DynamicSuperPropertiesProvider> provider) {
    std::lock_guard lock(mutex_);
    provider_ = std::move(provider);
}

bool HeadlessThinkingData::Idle() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && !busy_;
}

// Later keys overwrite: super {"level":3,"vip":false} and the event's {"level":4} give
// {"level":4,"vip":false}.
void HeadlessThinkingData::Record(Pending& event) {
    if (!event.asked) event.super = Ask();
    Properties merged = Properties::object();
    if (event.super && event.super->is_object())
        for (const auto& [k, v] : event.super->items()) merged[k] = v;
    if (event.properties.is_object())
        for (const auto& [k, v] : event.properties.items()) merged[k] = v;
    if (log_) log_->Append("thinkingdata", event.name, merged, event.gameTime);
}

void HeadlessThinkingData::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stop_, with nothing left
        Pending event = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same hold of the lock as the pop; otherwise Idle could report everything
        // recorded while this event is still unwritten.
        busy_ = true;
        lock.unlock();
        Record(event);
        lock.lock();
        busy_ = false;
        // Runs with mutex_ held, so the lock order is mutex_, then the call queue's. PumpUntil
        // must therefore keep calling Idle without its own lock.
        MainThreadCalls::Notify();
    }
}

// If a condition fails nothing is created and a later Track tries again; events are still
// recorded, but no frame end waits for them. Once set, watching_ is not cleared, so the object has
// to survive scene loads.
void HeadlessThinkingData::WatchFrames() {
    if (watching_ || std::this_thread::get_id() != home_ || !engine::Engine::Current() || weak_from_this().expired())
        return;
    watching_ = true;
    auto object = engine::GameObject::Create("ThinkingDataEvents");
    engine::Object::DontDestroyOnLoad(*object);
    object->AddComponent<detail::ThinkingDataFrameEnd>()->sdk = weak_from_this();
}

// On time-out the events stay queued and the worker goes on with them; only the wait ends.
void HeadlessThinkingData::Settle() {
    if (Idle()) return;
    const auto limit = std::chrono::seconds(10);
    if (!MainThreadCalls::PumpUntil([this] { return Idle(); }, limit))
        engine::LogWarning(
            fmt::format("device: thinkingdata: events still unrecorded after {} s; the game goes on", limit.count()));
}

}  // namespace sdk
