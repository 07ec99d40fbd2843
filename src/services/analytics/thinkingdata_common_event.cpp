#include "services/analytics/thinkingdata_common_event.h"

#include "engine/log.h"
#include "network/loom.h"
#include "script/script_failure.h"
#include "sdk/main_thread_calls.h"

#include <algorithm>
#include <any>
#include <exception>
#include <vector>

namespace ThinkingAnalytics {

namespace {

struct Handler {
    Action<> action;
    const void* identity;
    std::thread::id home;  // the thread that added it: the one it may run on
};
using HandlerList = std::vector<Handler>;

std::mutex g_handlersMutex;
// A published list is never changed: adding and removing build a copy and swap the pointer under
// the mutex. A raise works on its snapshot without the lock, so a handler may itself add or remove
// handlers, with effect from the next raise.
std::shared_ptr<const HandlerList> g_handlers = std::make_shared<const HandlerList>();

std::shared_ptr<const HandlerList> Handlers() {
    std::lock_guard lock(g_handlersMutex);
    return g_handlers;
}

// Main thread. A handler's error is a script error that reached the host
// (so --strict counts it), and it still reaches the SDK's call.
void RunAll(const HandlerList& handlers) {
    for (const auto& h : handlers) {
        if (!h.action) continue;
        try {
            h.action();
        } catch (const std::exception& e) {
            ReportScriptError("a ThinkingdataCommonEventCall handler", e);
            throw;
        }
    }
}

}  // namespace

void ThinkingdataCommonEvent::AddThinkingdataCommonEventCall(Action<> handler, const void* identity) {
    if (!handler) return;
    std::lock_guard lock(g_handlersMutex);
    auto next = std::make_shared<HandlerList>(*g_handlers);
    next->push_back({std::move(handler), identity, std::this_thread::get_id()});
    g_handlers = std::move(next);
}

bool ThinkingdataCommonEvent::RemoveThinkingdataCommonEventCall(const void* identity) {
    std::lock_guard lock(g_handlersMutex);
    // Searching backwards finds the most recently added handler when an identity was registered
    // more than once.
    auto it = std::find_if(g_handlers->rbegin(), g_handlers->rend(),
                           [identity](const Handler& h) { return h.identity == identity; });
    if (it == g_handlers->rend()) return false;
    auto next = std::make_shared<HandlerList>(*g_handlers);
    // Turns the reverse iterator into a forward index: with three handlers and a match at index 1,
    // the distance to rend is 2, and 2 - 1 gives 1.
    next->erase(next->begin() + (std::distance(it, g_handlers->rend()) - 1));
    g_handlers = std::move(next);
    return true;
}

std::size_t ThinkingdataCommonEvent::ThinkingdataCommonEventCallCount() { return Handlers()->size(); }

void ThinkingdataCommonEvent::ClearThinkingdataCommonEventCall() {
    std::lock_guard lock(g_handlersMutex);
    g_handlers = std::make_shared<const HandlerList>();
}

void ThinkingdataCommonEvent::SetDynamicSuperProperties(std::shared_ptr<const Dictionary> tbl) {
    std::lock_guard lock(mutex_);
    eventData = std::move(tbl);
}

std::shared_ptr<const ThinkingdataCommonEvent::Dictionary> ThinkingdataCommonEvent::Data() const {
    std::lock_guard lock(mutex_);
    return eventData;
}

std::shared_ptr<const ThinkingdataCommonEvent::Dictionary> ThinkingdataCommonEvent::GetDynamicSuperProperties() {
    const auto handlers = Handlers();
    if (handlers->empty()) return Data();
    const auto here = std::this_thread::get_id();
    const bool allHere =
        std::all_of(handlers->begin(), handlers->end(), [here](const Handler& h) { return h.home == here; });
    if (allHere) {
        RunAll(*handlers);
        return Data();
    }
    // Hand the raise to the main thread and wait for it. The SDK stand-in
    // makes the call at the end of the frame it was asked in; the dispatcher
    // makes it in its next run if nothing did before.
    // A dispatcher that drops the item (none is running) destroys it unrun,
    // which gives the call up unless the SDK stand-in is there to make it.
    auto call = sdk::MainThreadCalls::Post([handlers] { RunAll(*handlers); });
    struct DropGuard {
        std::shared_ptr<sdk::MainThreadCalls::Call> call;
        ~DropGuard() { sdk::MainThreadCalls::GiveUpUnlessAnswered(call); }
    };
    std::shared_ptr<DropGuard> guard(new DropGuard{call});
    Loom::QueueOnMainThread([guard](std::any) { sdk::MainThreadCalls::Pump(); }, std::any());
    guard.reset();
    if (!sdk::MainThreadCalls::Wait(call, handlerWait))
        engine::LogWarning(
            "ThinkingdataCommonEvent: no main-thread dispatcher ran the handlers in time; the properties go as they "
            "are");
    return Data();
}

}  // namespace ThinkingAnalytics
