// The scripts' face of the ads and analytics services: IronSourceManager,
// Firebase.Analytics.FirebaseStart, ThinkingAnalytics.ThinkingdataCommonEvent
// and the second analytics SDK's API class.
#include "services/services_bindings.h"

#include "engine/game_object.h"
#include "script/bridge/engine_handle.h"
#include "script/bridge/lua_ref.h"
#include "script/bridge/registration.h"
#include "services/accounts/account_bindings.h"
#include "services/ads/iron_source_manager.h"
#include "services/analytics/firebase_start.h"
#include "services/analytics/thinking_analytics_api.h"
#include "services/analytics/thinkingdata_common_event.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace script {

// Analytics properties (a JSON object of plain values) as script tables: a
// table whose keys are exactly 1..n is a list, any other an object of its
// text keys. Functions, userdata and threads cannot be recorded, and nesting
// stops at 32 levels (which also stops a table that contains itself).
template <>
struct Convert<sdk::Properties> {
    // Push and Check start the recursive PushAt and CheckAt at depth 0, the outermost value. Only
    // CheckAt compares its depth with kMaxDepth.
    static void Push(lua_State* L, const sdk::Properties& v) { PushAt(L, v, 0); }
    static sdk::Properties Check(lua_State* L, int i) { return CheckAt(L, i, 0); }
    static std::string TypeName() { return "table"; }

private:
    static constexpr int kMaxDepth = 32;

    // Leaves exactly one value on the stack for v, whatever its type. The array and object cases
    // rely on this: they store each element by a fixed offset from the top right after the
    // recursive call.
    static void PushAt(lua_State* L, const sdk::Properties& v, int depth) {
        // Three slots cover the widest case, an object: its table, a key and the value. Each
        // recursion level asks again for its own three, so nested tables cannot run past the
        // stack's reserve.
        detail::EnsureStack(L, 3);
        switch (v.type()) {
            case sdk::Properties::value_t::boolean:
                lua_pushboolean(L, v.get<bool>());
                break;
            case sdk::Properties::value_t::number_integer:
                lua_pushinteger(L, v.get<std::int64_t>());
                break;
            case sdk::Properties::value_t::number_unsigned:
                // A lua_Integer is signed, so an unsigned value above 2^63-1 would not fit it. The
                // bridge's own std::uint64_t conversion decides how such a number looks to a
                // script.
                Convert<std::uint64_t>::Push(L, v.get<std::uint64_t>());
                break;
            case sdk::Properties::value_t::number_float:
                lua_pushnumber(L, v.get<double>());
                break;
            case sdk::Properties::value_t::string: {
                const auto& s = v.get_ref<const std::string&>();
                // The length is passed along, so text with a zero byte inside arrives whole. Keys
                // are pushed the same way below.
                lua_pushlstring(L, s.data(), s.size());
                break;
            }
            case sdk::Properties::value_t::array: {
                lua_createtable(L, static_cast<int>(v.size()), 0);
                // Lua lists count from 1. With [7, 8] the loop stores t[1] = 7 and t[2] = 8;
                // lua_rawseti pops each value, which brings the table back to the top.
                lua_Integer k = 1;
                for (const auto& e : v) {
                    PushAt(L, e, depth + 1);
                    lua_rawseti(L, -2, k++);
                }
                break;
            }
            case sdk::Properties::value_t::object: {
                lua_createtable(L, 0, static_cast<int>(v.size()));
                for (const auto& [key, e] : v.items()) {
                    lua_pushlstring(L, key.data(), key.size());
                    PushAt(L, e, depth + 1);
                    lua_rawset(L, -3);
                }
                break;
            }
            // Null, and any kind not listed above, becomes nil. Storing nil in a Lua table makes
            // no entry, so {"a": null} reaches the script as an empty table, and a null inside a
            // list leaves a hole.
            default:
                lua_pushnil(L);
                break;
        }
    }

    // Reads the value at i and leaves it in place. Plain values return straight from the switch;
    // only a table goes on to the code below, which walks it once to choose between list and
    // object and a second time to convert its contents.
    static sdk::Properties CheckAt(lua_State* L, int i, int depth) {
        // The code below pushes keys and values, which would shift a relative index. The recursive
        // calls pass -1, so it has to be made absolute first.
        i = lua_absindex(L, i);
        switch (lua_type(L, i)) {
            case LUA_TNONE:
            case LUA_TNIL:
                return nullptr;
            case LUA_TBOOLEAN:
                return lua_toboolean(L, i) != 0;
            case LUA_TNUMBER:
                // Lua's integer and float subtypes stay apart: 3 is recorded as an integer, 3.0 as
                // a floating-point number.
                if (lua_isinteger(L, i)) return static_cast<std::int64_t>(lua_tointeger(L, i));
                return lua_tonumber(L, i);
            case LUA_TSTRING: {
                size_t n = 0;
                const char* s = lua_tolstring(L, i, &n);
                return std::string(s, n);
            }
            case LUA_TTABLE:
                break;
            default:
                throw ConversionError(std::string("a ") + lua_typename(L, lua_type(L, i)) +
                                      " cannot be an analytics value");
        }
        // The outermost table has depth 0, so 32 tables inside one another pass (depths 0 to 31)
        // and a 33rd throws. Plain values have already returned, so they are still accepted inside
        // the 32nd. A table that contains itself comes back here with a growing depth until it
        // throws.
        if (depth >= kMaxDepth) throw ConversionError("tables nested too deep");
        detail::EnsureStack(L, 3);
        StackGuard guard(L, 0, "properties check");
        const lua_Unsigned n = lua_rawlen(L, i);
        lua_Unsigned count = 0;
        // A list needs a raw length above zero, integer keys throughout and as many keys as that
        // length. {10, 20, 30} gives n = 3 and count = 3, a list. {10, 20, x = 1} has a text key,
        // so it becomes an object and keeps only x. An empty table has n = 0 and becomes an empty
        // object.
        bool sequence = n > 0;
        lua_pushnil(L);
        while (lua_next(L, i) != 0) {
            ++count;
            if (!lua_isinteger(L, -2)) sequence = false;
            // Pops the value only: lua_next needs the key on top to find the entry after it.
            lua_pop(L, 1);
        }
        sequence = sequence && count == n;
        sdk::Properties out = sequence ? sdk::Properties::array() : sdk::Properties::object();
        if (sequence) {
            for (lua_Unsigned k = 1; k <= n; ++k) {
                lua_rawgeti(L, i, static_cast<lua_Integer>(k));
                try {
                    out.push_back(CheckAt(L, -1, depth + 1));
                } catch (...) {
                    // The element is still on the stack when its conversion throws, so it is
                    // popped before the error goes on to the outer level.
                    lua_pop(L, 1);
                    throw;
                }
                lua_pop(L, 1);
            }
            return out;
        }
        // Keys in text order: a script table has none of its own, and the
        // order it walks in differs from run to run.
        std::map<std::string, sdk::Properties> fields;
        lua_pushnil(L);
        while (lua_next(L, i) != 0) {
            // The type is tested before lua_tolstring because that call turns a number key into a
            // string in place, which would confuse the next lua_next. Entries whose key is not
            // text are skipped without an error.
            if (lua_type(L, -2) == LUA_TSTRING) {
                size_t len = 0;
                const char* s = lua_tolstring(L, -2, &len);
                std::string key(s, len);
                try {
                    fields[key] = CheckAt(L, -1, depth + 1);
                } catch (const ConversionError& e) {
                    // Both the key and the value of the interrupted walk are popped. Each object
                    // level puts its own field name in front, so a function at a.b is reported as
                    // "field 'a': field 'b': ..."; list positions are not added.
                    lua_pop(L, 2);
                    throw ConversionError("field '" + key + "': " + e.what());
                } catch (...) {
                    lua_pop(L, 2);
                    throw;
                }
            }
            lua_pop(L, 1);
        }
        for (auto& [key, value] : fields) out[key] = std::move(value);
        return out;
    }
};

}  // namespace script

namespace {

// A script table of texts as the analytics parameters (keys in text order:
// a script table has no order of its own).
Firebase::Analytics::TextDictionary ToDictionary(const std::map<std::string, std::string>& table) {
    // std::map walks its keys in ascending order, so {b = "2", a = "1"} gives the pairs a, b, and
    // the appended pairs keep that order.
    Firebase::Analytics::TextDictionary out;
    out.reserve(table.size());
    for (const auto& [k, v] : table) out.emplace_back(k, v);
    return out;
}

// The identity a script function keeps while a handler holds it.
const void* IdentityOf(const script::LuaFunction& fn) {
    lua_State* L = fn.state();
    // A function without a Lua state has the null identity, which is also the default identity of
    // AddThinkingdataCommonEventCall.
    if (!L) return nullptr;
    script::detail::EnsureStack(L, 1);
    fn.Push(L);
    // The address serves only for comparison. The same function value gives the same address, so a
    // script must keep the function it added in order to remove it; a new closure with the same
    // body can be another object.
    const void* id = lua_topointer(L, -1);
    lua_pop(L, 1);
    return id;
}

}  // namespace

// Members whose C++ signature suits a script are bound directly. The others go through a small
// lambda that gives nil arguments a meaning, turns tables into the service's own types or drops a
// result the script does not get.
void script::RegisterServicesBindings(script::Registry& r) {
    RegisterAccountBindings(r);

    r.Class<IronSourceManager>(
         "IronSourceManager", "Rewarded videos through the ad mediation SDK; ad impressions go to analytics as \"ad\".")
        .Base<engine::Behaviour>()
        .StaticProperty("Instance", "IronSourceManager.Instance: the one manager, made on first use.",
                        [] { return engine::HandleOf(IronSourceManager::Instance()); })
        .StaticField("appKey", "The ad SDK's application key; nil until Initialized().", &IronSourceManager::appKey)
        .StaticField("uniqueUserId", "A user id slot for the scripts (\"test\" at start); nothing reads it.",
                     &IronSourceManager::uniqueUserId)
        .Method("Initialized",
                "mgr:Initialized(): starts the SDK and listens to its events; call it once (each call starts the "
                "SDK again and listens twice).",
                &IronSourceManager::Initialized)
        .Method("IsRewardedVideoAvailable",
                "mgr:IsRewardedVideoAvailable() -> available: whether a video can show now.",
                &IronSourceManager::IsRewardedVideoAvailable)
        .Method("ShowRewardedVideo",
                "mgr:ShowRewardedVideo(callback, from): shows a rewarded video when one is available (nothing "
                "otherwise); callback() runs on the main thread once the reward came and the ad closed. from labels "
                "the impression events (\"ad_from\").",
                [](IronSourceManager& m, Action<> callback, std::optional<std::string> from) {
                    // A nil label becomes the empty string, so the manager is handed a text either
                    // way.
                    m.ShowRewardedVideo(std::move(callback), from.value_or(""));
                })
        .Property("IsPlayRewardVideo", "mgr.IsPlayRewardVideo: true from a show's start until it ends in any way.",
                  [](const IronSourceManager& m) { return m.IsPlayRewardVideo(); });

    using Firebase::Analytics::FirebaseStart;
    // The initialized flag goes through load() and store() instead of being bound as a plain
    // field, because the start is answered on the SDK's thread while scripts may be reading it.
    r.Class<FirebaseStart>("Firebase.Analytics.FirebaseStart", "Starts analytics and logs the game's events.")
        .StaticProperty(
            "initialized", "FirebaseStart.initialized: true once analytics has started.",
            [] { return FirebaseStart::initialized.load(); }, [](bool v) { FirebaseStart::initialized.store(v); })
        .Static("Start",
                "FirebaseStart.Start(): checks the SDK's dependencies; when they are there (answered on the SDK's "
                "thread), starts collection and sets initialized.",
                &FirebaseStart::Start)
        .Static("Initialized", "FirebaseStart.Initialized() -> started.", &FirebaseStart::Initialized)
        .Static("LogEvent",
                "FirebaseStart.LogEvent(name, params): sends the event with its text parameters; before the start "
                "finished it logs an error and drops the event.",
                [](std::string name, std::map<std::string, std::string> params) {
                    FirebaseStart::LogEvent(name, ToDictionary(params));
                })
        .Static("ParseToString",
                "FirebaseStart.ParseToString(params) -> text: \"a=1,b=2\", key order of the current culture, pairs "
                "with an empty value left out.",
                [](std::map<std::string, std::string> params) {
                    return FirebaseStart::ParseToString(ToDictionary(params));
                });

    using ThinkingAnalytics::ThinkingdataCommonEvent;
    // The dictionary belongs to one object, but the handlers are static: a function added through
    // '+' runs whichever ThinkingdataCommonEvent is asked for its properties.
    r.Class<ThinkingdataCommonEvent>("ThinkingAnalytics.ThinkingdataCommonEvent",
                                     "The dynamic super properties handed to the second analytics SDK with each event.")
        .Constructor<>("CS.ThinkingAnalytics.ThinkingdataCommonEvent(): no properties yet.")
        .Method(
            "SetDynamicSuperProperties",
            "ev:SetDynamicSuperProperties(tbl): the properties from now on (a copy of the table as it is now; "
            "nil: none).",
            [](ThinkingdataCommonEvent& ev, std::optional<sdk::Properties> tbl) {
                // nil clears the dictionary, while an empty table sets an empty one, which reads
                // back as a table and not as nil. The object is replaced as a whole, so a thread
                // still holding the previous one keeps it unchanged.
                ev.SetDynamicSuperProperties(tbl ? std::make_shared<const sdk::Properties>(std::move(*tbl)) : nullptr);
            })
        .Method("GetDynamicSuperProperties",
                "ev:GetDynamicSuperProperties() -> tbl: runs the ThinkingdataCommonEventCall handlers, then gives the "
                "properties (nil when none were set).",
                [](ThinkingdataCommonEvent& ev) -> std::optional<sdk::Properties> {
                    // Handlers added on the calling thread run right here and their errors reach
                    // the script. If one was added on another thread, the call waits up to
                    // handlerWait (2000 ms) for the main thread. A handler should set properties
                    // and not call this, since that raises the event again from inside itself.
                    auto data = ev.GetDynamicSuperProperties();
                    if (!data) return std::nullopt;
                    // The script gets a copy: changing the returned table does not alter the event
                    // until it is passed to SetDynamicSuperProperties.
                    return *data;
                })
        .Static("ThinkingdataCommonEventCall",
                "ThinkingdataCommonEvent.ThinkingdataCommonEventCall('+', fn) adds fn, ('-', fn) removes it: fn() runs "
                "on the main thread each time the SDK asks for the properties, just before they are handed over.",
                [](std::string op, script::LuaFunction fn) {
                    const void* id = IdentityOf(fn);
                    if (op == "+") {
                        // The lambda holds its own fn for as long as the handler is listed. Add
                        // also records the calling thread as the handler's home, so '+' belongs on
                        // the thread that owns the Lua state. Adding f twice lists it twice and it
                        // runs twice per raise; one '-' then takes away the later entry and leaves
                        // the first.
                        ThinkingdataCommonEvent::AddThinkingdataCommonEventCall([fn] { fn.Call<void>(); }, id);
                    } else if (op == "-") {
                        // The result is dropped, so removing a function that was never added does
                        // nothing and raises no error.
                        ThinkingdataCommonEvent::RemoveThinkingdataCommonEventCall(id);
                    } else {
                        throw std::invalid_argument("expected '+' or '-', got '" + op + "'");
                    }
                });

    using ThinkingAnalytics::ThinkingAnalyticsAPI;
    // Creating an event does not register it. A script gets one from GetThinkingdataCommonEvent,
    // fills it, and passes it to SetDynamicSuperProperties here, which shares its name with the
    // event's own method but takes the provider and not a table.
    r.Class<ThinkingAnalyticsAPI>("ThinkingAnalytics.ThinkingAnalyticsAPI", "The second analytics SDK.")
        .Static("Track",
                "ThinkingAnalyticsAPI.Track(name, properties): records an event with the dynamic super properties "
                "and its own (which win on the same key).",
                [](std::string name, std::optional<sdk::Properties> properties) {
                    // nil properties become an empty object, the same value CheckAt makes of an
                    // empty table, so both calls record alike.
                    ThinkingAnalyticsAPI::Track(name, properties ? std::move(*properties) : sdk::Properties::object());
                })
        .Static("SetDynamicSuperProperties",
                "ThinkingAnalyticsAPI.SetDynamicSuperProperties(provider): the ThinkingdataCommonEvent asked for "
                "each event (nil: none).",
                [](std::shared_ptr<ThinkingdataCommonEvent> provider) {
                    // The API accepts any DynamicSuperPropertiesProvider, but scripts can pass
                    // only the class registered above; the pointer converts to its base here. It
                    // is shared, so the event can outlive the script's own reference to it.
                    ThinkingAnalyticsAPI::SetDynamicSuperProperties(std::move(provider));
                })
        .Static("GetThinkingdataCommonEvent",
                "ThinkingAnalyticsAPI.GetThinkingdataCommonEvent() -> ev: a new ThinkingdataCommonEvent.",
                &ThinkingAnalyticsAPI::GetThinkingdataCommonEvent);
}
