/*
 * Supplies event properties on request: GetDynamicSuperProperties first raises the registered
 * handlers, which can store fresh data through SetDynamicSuperProperties, then returns what is
 * stored. The handler list is one for the whole process. If every handler was added on the calling
 * thread they run directly; otherwise the raise is queued for the main thread and the caller
 * waits, for handlerWait at most.
 */
#include "services/analytics/thinkingdata_common_event.h"

#include "engine/log.h"
#include "network/loom.h"

#include <algorithm>
#include <any>
#include <exception>
#include <future>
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

void RunAll(const HandlerList& handlers) {
    for (const auto& h : handlers)
        if (h.action) h.action();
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
    // Hand the raise to the main thread and wait for it. A dispatcher that
    // drops the item destroys the promise (the item holds the only
    // reference), which ends the wait at once.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Loom::QueueOnMainThread(
        [handlers, done = std::move(done)](std::any) {
            try {
                RunAll(*handlers);
                done->set_value();
            } catch (...) {
                // Carries a handler's exception to the waiting thread, where get() throws it
                // again.
                done->set_exception(std::current_exception());
            }
        },
        std::any());
    // After a timeout the queued item may still run; it owns its handler snapshot and promise, so
    // it does not depend on this call's locals.
    if (finished.wait_for(handlerWait) != std::future_status::ready) {
        engine::LogWarning(
            "ThinkingdataCommonEvent: the main thread did not run the handlers in time; the properties go as they are");
        return Data();
    }
    try {
        finished.get();
    } catch (const std::future_error&) {
        engine::LogWarning("ThinkingdataCommonEvent: no main-thread dispatcher ran the handlers");
    }
    return Data();
}

}  // namespace ThinkingAnalytics
