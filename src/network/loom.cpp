#include "network/loom.h"

#include <chrono>
#include <mutex>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "engine/application.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/time.h"

namespace {

// Main thread writes, any thread reads.
std::atomic<Loom*> _current{nullptr};
std::atomic<LoomQueue*> currentQueue{nullptr};
std::atomic<bool> initialized{false};
// The dispatcher that announced itself last, even after it was disabled.
std::atomic<Loom*> announced{nullptr};
std::atomic<int> runningThreads{0};
// The game clock as of the dispatcher's last pass, for delayed items queued
// from workers (the engine's clock is main-thread only).
std::atomic<float> lastClock{0.0f};
// One warning per stretch without a dispatcher, not one per dropped item.
std::atomic<bool> dropWarned{false};
// The thread of the last dispatcher to announce itself; nobody before that.
std::atomic<std::thread::id> mainThread{};

// Queues of dispatchers that are gone. See the design note in loom.h.
std::mutex retiredMutex;
std::vector<std::unique_ptr<LoomQueue>>& Retired() {
    static auto* retired = new std::vector<std::unique_ptr<LoomQueue>>();
    return *retired;
}

asio::thread_pool& BackgroundPool() {
    static asio::thread_pool pool(Loom::maxThreads);
    return pool;
}

}  // namespace

Loom::Loom() : queue_(std::make_unique<LoomQueue>()) {}

Loom::~Loom() {
    LoomQueue* mine = queue_.get();
    LoomQueue* expected = mine;
    currentQueue.compare_exchange_strong(expected, nullptr);
    Loom* self = this;
    _current.compare_exchange_strong(self, nullptr);
    // Disabled, the dispatcher keeps `initialized` so that nothing replaces
    // it; destroyed (its engine ends, in practice), it lets the next engine
    // in this process start one of its own.
    Loom* announcedSelf = this;
    if (announced.compare_exchange_strong(announcedSelf, nullptr)) {
        initialized = false;
        mainThread = std::thread::id();
    }
    queue_->Clear();
    std::lock_guard lock(retiredMutex);
    Retired().push_back(std::move(queue_));
}

void Loom::Initialize() {
    if (initialized) return;
    // Scene objects are made on the main thread only; a worker (RunAsync)
    // never creates the dispatcher.
    std::thread::id known = mainThread.load();
    if (known != std::thread::id() && known != std::this_thread::get_id()) return;
    if (!engine::Application::isPlaying()) return;
    initialized = true;
    auto object = engine::GameObject::Create("Loom");
    object->AddComponent<Loom>();  // announces itself in Awake
    engine::Object::DontDestroyOnLoad(*object);
}

Loom* Loom::Current() {
    Initialize();
    return _current.load();
}

void Loom::Awake() { Announce(); }

void Loom::Announce() {
    mainThread = std::this_thread::get_id();
    lastClock = engine::Time::time();
    _current = this;
    announced = this;
    currentQueue = queue_.get();
    initialized = true;
    dropWarned = false;
}

void Loom::OnDisable() {
    Loom* self = this;
    if (_current.compare_exchange_strong(self, nullptr)) {
        LoomQueue* mine = queue_.get();
        currentQueue.compare_exchange_strong(mine, nullptr);
    }
}

namespace {
LoomQueue* QueueOrWarn() {
    LoomQueue* queue = currentQueue.load(std::memory_order_acquire);
    if (!queue && !dropWarned.exchange(true))
        engine::LogWarning("Loom: no dispatcher is running; queued actions are dropped");
    return queue;
}
}  // namespace

void Loom::QueueOnMainThread(Action<std::any> taction, std::any tparam) {
    if (LoomQueue* queue = QueueOrWarn()) queue->QueueNow(std::move(taction), std::move(tparam));
}

void Loom::QueueOnMainThread(Action<std::any> taction, std::any tparam, float time) {
    LoomQueue* queue = QueueOrWarn();
    if (!queue) return;
    if (time == 0.0f) {
        queue->QueueNow(std::move(taction), std::move(tparam));
        return;
    }
    float now = std::this_thread::get_id() == mainThread.load() ? engine::Time::time() : lastClock.load();
    queue->QueueDelayed(now + time, std::move(taction), std::move(tparam));
}

void Loom::Update() {
    lastClock = engine::Time::time();
    queue_->RunPass([] { return engine::Time::time(); });
}

std::thread* Loom::RunAsync(Action<> a) {
    Initialize();
    while (runningThreads.load() >= maxThreads) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++runningThreads;
    asio::post(BackgroundPool(), [a = std::move(a)]() mutable { RunAction(std::any(std::move(a))); });
    return nullptr;
}

void Loom::RunAction(std::any action) {
    try {
        if (auto* a = std::any_cast<Action<>>(&action); a && *a) (*a)();
    } catch (...) {
        // Background work fails silently.
    }
    --runningThreads;
}

int Loom::numThreads() { return runningThreads.load(); }
