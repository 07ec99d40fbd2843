// The hook, the stop and the values.
//
// Hooks are per Lua thread. The debugger sets them on each environment's main
// thread; a coroutine takes its creator's when it is made, and is given the
// hook when it is resumed (the call hook knows coroutine.resume and the
// functions coroutine.wrap makes by their C function). The call hook looks
// at the function being entered (and the return hook at the one returned to)
// and turns line events on only where a breakpoint lies within its lines, so
// code without breakpoints pays one call and one return hook per function.
//
// A stop is a loop on the main thread inside the hook (or inside the error
// handler that saw a script error), answering the client until it continues.
// Values shown while stopped are kept in one table per state; their
// variablesReference is an index into vars_, and both are cleared when the
// game goes on.
#include "debugger/debugger.h"

#include <lua.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "debugger/dap_server.h"
#include "debugger/host_clock.h"
#include "engine/asset_archive.h"
#include "host/app.h"
#include "host/lua_main.h"
#include "script/bridge/lua_env.h"

using nlohmann::json;

namespace debugger {

namespace {

// Lua hands a hook nothing but the state and the event, so the C functions below find the debugger
// through this pointer. It is null when no debugger lives, and they test it because a hook or a
// wrapped pcall can still be held by a script then.
Debugger* g_debugger = nullptr;

// Count events pass even when nothing else is wanted: a pause request sets the count hook on
// states that may have no breakpoint at all, and OnCount has to see it to act on it and take it
// off again.
void Hook(lua_State* L, lua_Debug* ar) {
    if (g_debugger && (g_debugger->Wanted() || ar->event == LUA_HOOKCOUNT)) g_debugger->OnHook(L, ar);
    else lua_sethook(L, nullptr, 0, 0);  // a coroutine that outlived the need
}

// Masks. With breakpoints set the states get kWatch: a call hook that looks
// at the function entered. Inside a function that holds a breakpoint they get
// kInside (lines, and returns to learn when it is left); in a function called
// from there, kBelow (returns only, to come back).
constexpr int kWatch = LUA_MASKCALL;
constexpr int kBelow = LUA_MASKCALL | LUA_MASKRET;
constexpr int kInside = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;

// The C functions behind coroutine.resume and behind every function that
// coroutine.wrap makes: a call of one of them resumes the coroutine named by
// its first argument, or by its upvalue.
struct CoroutineResumers {
    // Null when not found. The function compared with them is known to be a C function, so null
    // matches nothing.
    lua_CFunction resume = nullptr, wrapped = nullptr;
};

// The function behind coroutine.wrap is not exported by Lua's library, so it is read off a wrapper
// made in a scratch state. C function pointers are the same in every state of the process, so one
// lookup serves all of them; the static keeps its result.
const CoroutineResumers& Resumers() {
    static const CoroutineResumers found = [] {
        CoroutineResumers r;
        lua_State* L = luaL_newstate();
        if (!L) return r;
        luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 0);
        lua_getfield(L, -1, "resume");
        r.resume = lua_tocfunction(L, -1);
        lua_pop(L, 1);
        lua_getfield(L, -1, "wrap");
        // The wrapped function is never called; wrap merely needs some function to make a
        // coroutine from.
        lua_pushcfunction(L, [](lua_State*) { return 0; });
        if (lua_pcall(L, 1, 1, 0) == LUA_OK) r.wrapped = lua_tocfunction(L, -1);
        lua_close(L);
        return r;
    }();
    return found;
}

// The registry key of a state's table from function to whether it holds a
// breakpoint (weak keys: a collected function's address can come back as
// another's without confusing it).
char kBreakpointCache;

// Registry keys of the scripts' own pcall and xpcall while ours stand in.
char kOriginalPcall, kOriginalXpcall;

// pcall and xpcall as Lua's own, but a failure is shown to the debugger
// first, with the erring frames still on the stack (breaking on every error).
int FinishProtectedCall(lua_State* L, int status, lua_KContext extra) {
    // Runs either straight after lua_pcallk returned or, when the protected code yielded, as its
    // continuation with LUA_YIELD, which also means success. On a failure the error value is on
    // top: false is pushed, then a copy of that value, and those two are returned.
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_pushboolean(L, 0);
        lua_pushvalue(L, -2);
        return 2;
    }
    // The lowest `extra` slots are held back from the results. For xpcall they are the function
    // and the handler: with true and two results above them the top is 5, and 3 values are
    // returned.
    return lua_gettop(L) - static_cast<int>(extra);
}

// A message handler runs at the point of the error, before the stack is unwound, which is why a
// stop in here can show the erring frames. The stack is cut back to the error value, so the
// script's pcall receives that value as its handler result.
int SeeError(lua_State* L) {
    if (g_debugger) g_debugger->OnCaughtError(L);
    lua_settop(L, 1);
    return 1;
}

// As SeeError, but the script's own handler, kept as upvalue 1, is called afterwards with the
// error value, and its result becomes the one xpcall gives. The debugger looks first because that
// handler may replace the error with something else.
int SeeErrorThenHandle(lua_State* L) {
    if (g_debugger) g_debugger->OnCaughtError(L);
    lua_settop(L, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

int WatchedPcall(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushcfunction(L, SeeError);
    lua_insert(L, 1);
    lua_pushboolean(L, 1);
    lua_insert(L, 2);  // handler, true, f, args...
    const int status = lua_pcallk(L, lua_gettop(L) - 3, LUA_MULTRET, 1, 2, FinishProtectedCall);
    return FinishProtectedCall(L, status, 2);
}

// The script's handler is swapped for a closure that holds it. For xpcall(f, h, a), n is 3 and the
// stack becomes f, handler', true, f, a, so that n - 2 = 1 argument is passed and the handler is
// at index 2. The continuation lets f yield.
int WatchedXpcall(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, SeeErrorThenHandle, 1);
    lua_replace(L, 2);  // f, handler', args...
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    // Moves the two values just pushed below the arguments: from f, handler', a, true, f to f,
    // handler', true, f, a.
    lua_rotate(L, 3, 2);  // f, handler', true, f, args...
    const int status = lua_pcallk(L, n - 2, LUA_MULTRET, 2, 2, FinishProtectedCall);
    return FinishProtectedCall(L, status, 2);
}

// The environment a frame's code is evaluated in: its locals, then its
// upvalues, then its _ENV, each readable and writable; what was written to a
// local or an upvalue is written back to the frame afterwards.
const char* kFrameEnvironment = R"(
local locals, localSet, upvalues, upvalueSet, globals = ...
local changedLocals, changedUpvalues = {}, {}
local env = setmetatable({}, {
    __index = function(_, k)
        if localSet[k] then return locals[k] end
        if upvalueSet[k] then return upvalues[k] end
        return globals[k]
    end,
    __newindex = function(_, k, v)
        if localSet[k] then locals[k] = v; changedLocals[k] = true
        elseif upvalueSet[k] then upvalues[k] = v; changedUpvalues[k] = true
        else globals[k] = v end
    end,
})
return env, changedLocals, changedUpvalues
)";

// The limit counts bytes, so a long string can be cut within a UTF-8 character; Send replaces such
// a torn piece. The ellipsis stands outside the closing quote, so that a cut string is not
// mistaken for one that ends in dots.
std::string Quote(const char* s, size_t n) {
    constexpr size_t kShown = 500;
    std::string out = "\"";
    for (size_t i = 0; i < n && i < kShown; ++i) {
        const char c = s[i];
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\{}", static_cast<int>(c));
        else out += c;
    }
    out += n > kShown ? "\"…" : "\"";
    return out;
}

// The host class of a bridge object (its metatable's __name, with getters
// in its __index closure), or nothing for any other userdata. Leaves the
// stack as it was.
std::optional<std::string> HostClassName(lua_State* L, int index) {
    // lua_getmetatable pushes nothing when there is no metatable, so this return has nothing to
    // pop. Past it, the metatable and the raw value are both on the stack, whatever the value's
    // type, and are popped together.
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return std::nullopt;
    std::optional<std::string> name;
    lua_pushliteral(L, "__name");  // raw reads only: a stop must not run script code unprotected
    if (lua_rawget(L, -2) == LUA_TSTRING) name = lua_tostring(L, -1);
    lua_pop(L, 2);
    return name;
}

// Pushes the getters table of a bridge object's class (upvalue 2 of its
// instance __index), or nil.
void PushHostGetters(lua_State* L, int index) {
    // Exactly one value is pushed on each path, a table or nil, so callers can test the top and
    // drop one slot. The __index entry is read raw and its upvalue looked at, without calling
    // anything.
    if (!lua_getmetatable(L, index)) return lua_pushnil(L);
    lua_pushliteral(L, "__index");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (!lua_iscfunction(L, -1) || !lua_getupvalue(L, -1, 2)) {
        lua_pop(L, 1);
        return lua_pushnil(L);
    }
    lua_remove(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
}

int ToStringProtected(lua_State* L) {
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

// tostring(value), its __tostring run in protected mode.
std::string TextOf(lua_State* L, int index) {
    // Made absolute first, since the function pushed next would shift a negative index: -1 would
    // then mean ToStringProtected itself.
    index = lua_absindex(L, index);
    lua_pushcfunction(L, ToStringProtected);
    lua_pushvalue(L, index);
    std::string text;
    if (lua_pcall(L, 1, 1, 0) == LUA_OK) {
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        text.assign(s ? s : "", n);
    } else {
        // The error takes the place of the text, in angle brackets. An error value that is neither
        // string nor number has no text, hence the second choice.
        text = std::string("<") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "error") + ">";
    }
    lua_pop(L, 1);
    return text;
}

// Called with the object and the key, it leaves the value. Indexing can run an __index function
// that raises an error, so it is kept behind a lua_pcall.
int IndexProtected(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// Splits a hit condition into an operator, empty for a bare number, and a count. "% 3" gives "%"
// and 3; "3x", "-1", an empty text and "% 0" are refused, the last because HitConditionMet divides
// by n.
bool ParseHitCondition(const std::string& text, std::string& op, long long& n) {
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    op.clear();
    // Longer operators come before their own beginnings: were ">" tried first, ">=5" would leave
    // "=5", which is no number.
    for (const char* candidate : {">=", "<=", "==", ">", "<", "=", "%"})
        if (s.starts_with(candidate)) {
            op = candidate;
            s.remove_prefix(op.size());
            break;
        }
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && n >= 0 && !(op == "%" && n == 0);
}

// `hits` includes the present hit. A bare "3" means the third hit and every one after it, like
// ">=3", while "==3" stops once and "%3" at hits 3, 6 and 9. An empty condition, or one that
// cannot be read, is met at every hit.
bool HitConditionMet(const std::string& text, int hits) {
    if (text.empty()) return true;
    std::string op;
    long long n = 0;
    if (!ParseHitCondition(text, op, n)) return true;
    if (op == "==" || op == "=") return hits == n;
    if (op == ">") return hits > n;
    if (op == "<") return hits < n;
    if (op == "<=") return hits <= n;
    if (op == "%") return hits % n == 0;
    return hits >= n;
}

}  // namespace

// ---- life ------------------------------------------------------------------

Debugger::Debugger(DebuggerOptions options) : options_(std::move(options)) {
    // This callback runs on the io thread and only starts the interruption; the same request is
    // queued as well and gets its answer from HandleRequest on the main thread.
    server_ = std::make_unique<DapServer>(options_.host, options_.port, [this](const json& message) {
        if (message.value("type", "") == "request" && message.value("command", "") == "pause") Interrupt();
    });
    g_debugger = this;
    script::AddEnvObserver(this);
    // Log lines reach the client as output; the sink runs on whatever thread
    // logged, under the log's lock, and only queues.
    sink_ = engine::AddLogSink([this](engine::LogLevel level, std::string_view text) {
        if (!connected_.load(std::memory_order_acquire)) return;
        server_->Send({{"type", "event"},
                       {"seq", seq_.fetch_add(1)},
                       {"event", "output"},
                       {"body",
                        {{"category", level == engine::LogLevel::Info ? "stdout" : "stderr"},
                         {"output", fmt::format("[{}] {}\n", engine::LogLevelName(level), text)}}}});
    });
    engine::LogInfo(fmt::format(
        "debugger: listening on {} (whoever connects can run code in the game; --debug HOST:PORT chooses where)",
        server_->address()));
}

Debugger::~Debugger() {
    // The sink goes first because it sends through server_, which is destroyed two lines below.
    // Coroutines are not in envs_; one that still has the hook finds g_debugger null at its next
    // event and drops the hook itself.
    engine::RemoveLogSink(sink_);
    script::RemoveEnvObserver(this);
    server_.reset();  // no more interruptions from its thread
    for (const Env& e : envs_) lua_sethook(e.L, nullptr, 0, 0);
    if (g_debugger == this) g_debugger = nullptr;
}

std::uint16_t Debugger::port() const { return server_->port(); }

// Costs one atomic load when nothing has arrived. The requests are handled on the calling thread,
// which must be the one that runs the scripts, as they read and change Lua states.
void Debugger::Poll() {
    if (!server_->HasIncoming()) return;
    for (Incoming& in : server_->Take()) Handle(in);
}

void Debugger::WaitForConfiguration() {
    engine::LogInfo(fmt::format("debugger: waiting for a client to attach on {} (--debug-wait)", server_->address()));
    // Each wait is limited to 100 ms so that an interruption of the run is noticed while no client
    // speaks. A client that leaves clears configured_ through Detach, and the wait goes on for the
    // next one.
    while (!configured_ && !(options_.interrupted && options_.interrupted()))
        for (Incoming& in : server_->Take(std::chrono::milliseconds(100))) Handle(in);
}

void Debugger::Finish(int exitStatus) {
    if (!connected_) return;
    SendEvent("exited", {{"exitCode", exitStatus}});
    SendEvent("terminated");
    // Cleared before the flush, so that the log sink adds no output behind the terminated event.
    // The flush has to come before CloseClient, which drops whatever is still unwritten.
    connected_ = false;
    server_->Flush(std::chrono::seconds(2));
    server_->CloseClient();
}

// ---- messages --------------------------------------------------------------

void Debugger::Handle(Incoming& in) {
    switch (in.kind) {
        case Incoming::Kind::Connected:
            connected_ = true;
            return;
        case Incoming::Kind::Disconnected:
            Detach(in.text.empty() ? "the client left" : in.text);
            return;
        case Incoming::Kind::Message:
            HandleRequest(in.message);
            return;
    }
}

void Debugger::Respond(const json& request, json body) {
    server_->Send({{"type", "response"},
                   {"seq", seq_.fetch_add(1)},
                   {"request_seq", request.value("seq", 0)},
                   {"command", request.value("command", "")},
                   {"success", true},
                   {"body", std::move(body)}});
}

// Reads seq and command with care for their types, unlike Respond, because it also answers
// messages that HandleRequest refused for lacking them; those get 0 and an empty command.
void Debugger::Fail(const json& request, const std::string& message) {
    server_->Send(
        {{"type", "response"},
         {"seq", seq_.fetch_add(1)},
         {"request_seq", request.contains("seq") && request["seq"].is_number() ? request["seq"] : json(0)},
         {"command", request.contains("command") && request["command"].is_string() ? request["command"] : json("")},
         {"success", false},
         {"message", message}});
}

void Debugger::SendEvent(const std::string& event, json body) {
    server_->Send({{"type", "event"}, {"seq", seq_.fetch_add(1)}, {"event", event}, {"body", std::move(body)}});
}

// The one place where requests are told apart, reached from Poll, from WaitForConfiguration and
// from the loop of a stop. What a handler may do depends on stop_, so the handlers test it
// themselves. An exception thrown inside the try becomes a failed response.
void Debugger::HandleRequest(const json& request) {
    if (request.value("type", "") != "request" || !request.contains("command") || !request["command"].is_string() ||
        !request.contains("seq") || !request["seq"].is_number_integer()) {
        engine::LogWarning("debugger: a message from the client is not a request (type, seq and command); refused");
        return Fail(request, "not a request: a request has \"type\": \"request\", a \"seq\" and a \"command\"");
    }
    const std::string command = request["command"];
    try {
        if (command == "initialize") {
            attached_ = true;
            connected_ = true;
            // Modules loaded before the client came will not announce themselves again, so they
            // are collected now; SetBreakpoints consults the list to say whether a breakpoint is
            // bound.
            for (const Env& e : envs_) ScanLoadedModules(e.L);
            Respond(
                request,
                {{"supportsConfigurationDoneRequest", true},
                 {"supportsConditionalBreakpoints", true},
                 {"supportsHitConditionalBreakpoints", true},
                 {"supportsLogPoints", true},
                 {"supportsSetVariable", true},
                 {"supportsEvaluateForHovers", true},
                 {"supportsExceptionInfoRequest", true},
                 {"supportTerminateDebuggee", true},
                 {"exceptionBreakpointFilters",
                  json::array(
                      {{{"filter", "all"}, {"label", "All script errors"}, {"default", false}},
                       {{"filter", "uncaught"}, {"label", "Script errors that reach the host"}, {"default", true}}})}});
            // Follows the response, as the protocol orders it: on this event the client sends its
            // breakpoints and then configurationDone.
            SendEvent("initialized");
        } else if (command == "attach" || command == "launch") {
            Respond(request);
        } else if (command == "setBreakpoints") {
            SetBreakpoints(request);
        } else if (command == "setExceptionBreakpoints") {
            SetExceptionBreakpoints(request);
        } else if (command == "configurationDone") {
            configured_ = true;
            Respond(request);
        } else if (command == "threads") {
            json threads = json::array();
            for (const Env& e : envs_) threads.push_back({{"id", e.id}, {"name", e.name}});
            Respond(request, {{"threads", threads}});
        } else if (command == "stackTrace") {
            StackTrace(request);
        } else if (command == "scopes") {
            Scopes(request);
        } else if (command == "variables") {
            Variables(request);
        } else if (command == "setVariable") {
            SetVariable(request);
        } else if (command == "evaluate") {
            Evaluate(request);
        } else if (command == "continue") {
            Resume(request, Step::None);
        } else if (command == "next") {
            Resume(request, Step::Over);
        } else if (command == "stepIn") {
            Resume(request, Step::In);
        } else if (command == "stepOut") {
            Resume(request, Step::Out);
        } else if (command == "pause") {
            // The count hook may have seen this pause first (the script was
            // busy); then it is pending, or was stopped at, already.
            const bool early = !interrupt_.exchange(false) && pauseEarly_;
            // If interrupt_ was still set, no count hook has acted and the pause is arranged here.
            // If it was clear and pauseEarly_ set, OnCount already made this request into a
            // pending pause or a stop, and arranging another would stop the game twice for one
            // press.
            pauseEarly_ = false;
            if (!stop_ && !early) {
                pausePending_ = true;
                UpdateHooks();
            }
            Respond(request);
        } else if (command == "source") {
            SourceText(request);
        } else if (command == "exceptionInfo") {
            // stop_->text is the error's text only in a stop made by ErrorReachingHost, hence the
            // test of the reason.
            if (!stop_ || stop_->reason != "exception") return Fail(request, "not stopped at a script error");
            Respond(request, {{"exceptionId", "script error"}, {"description", stop_->text}, {"breakMode", "always"}});
        } else if (command == "disconnect") {
            const bool terminate = request.contains("arguments") && request["arguments"].is_object() &&
                                   request["arguments"].value("terminateDebuggee", false);
            // The answer is queued before Detach and before the game is asked to quit, so that it
            // is among the messages flushed at the end.
            Respond(request);
            Detach(terminate ? "the client disconnected and asked the game to end" : "the client disconnected",
                   terminate);
            if (terminate && options_.requestQuit) options_.requestQuit();
        } else {
            engine::LogWarning("debugger: the client asked for the unknown command '" + command + "'; refused");
            Fail(request, "unknown command '" + command + "'");
        }
    } catch (const std::exception& e) {
        // Arguments of the wrong type, mostly: the request fails, the game goes on.
        Fail(request, e.what());
    }
}

// The client is gone, or has let go: the game runs on as if it never came.
void Debugger::Detach(const std::string& why, bool ending) {
    // These are noted before the fields are cleared; the log line and the resuming below depend on
    // how things stood.
    const bool wasStopped = stop_.has_value();
    const bool wasAttached = attached_ || connected_;
    connected_ = false;
    attached_ = configured_ = false;
    files_.clear();
    sources_.clear();
    pausePending_ = pauseEarly_ = false;
    interrupt_ = false;
    step_ = Step::None;
    // breakOnAll_ tells whether our pcall and xpcall are installed, so it is read before it is
    // cleared and the scripts' own are put back.
    const bool wrapped = breakOnAll_;
    breakOnAll_ = breakOnUncaught_ = false;
    if (wrapped)
        for (const Env& e : envs_) InstallErrorWrappers(e.L, false);
    // With attached_ false Wanted() is false, so this takes the hooks off the main states. It has
    // to come after the clearing above.
    UpdateHooks();
    // Detach may be running inside StopHere's loop. Setting the flag lets that loop end and clean
    // up after itself, rather than pulling stop_ away beneath it.
    if (wasStopped) resume_ = true;
    if (wasAttached)
        engine::LogInfo("debugger: " + why + (ending ? "" : "; the game goes on") +
                        (wasStopped ? " (resumed from its stop)" : ""));
}

// ---- breakpoints -----------------------------------------------------------

std::string Debugger::RelativeSource(const char* source) const {
    // Chunk names that begin with "@" name a file; others, such as the "=eval" of RunInFrame, give
    // an empty string, which callers take as no source. "@ui.menu" becomes "ui/menu.lua", and
    // "@ui/menu.lua" stays as it is after the "@".
    if (!source || source[0] != '@') return {};
    std::string name = source + 1;
    if (name.ends_with(".lua")) return name;
    std::replace(name.begin(), name.end(), '.', '/');
    return name + ".lua";
}

bool Debugger::PathMatches(const std::string& clientPath, const std::string& rel) const {
    if (rel.empty()) return false;
    std::string path = clientPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!options_.sourceRoot.empty()) {
        const std::string root = options_.sourceRoot.generic_string() + "/";
        if (path.starts_with(root)) return path.substr(root.size()) == rel;
    }
    return path == rel || path.ends_with("/" + rel);
}

json Debugger::SourceJson(const std::string& rel) {
    const std::string name = std::filesystem::path(rel).filename().string();
    if (!options_.sourceRoot.empty())
        return {{"name", name}, {"path", (options_.sourceRoot / rel).lexically_normal().string()}};
    // With no folder to name, the editor may not find the file: it can ask
    // for the text by this number (the source request).
    auto it = std::find(sourceRefs_.begin(), sourceRefs_.end(), rel);
    if (it == sourceRefs_.end()) it = sourceRefs_.insert(sourceRefs_.end(), rel);
    // Numbered from 1, since 0 means no reference in the protocol. Names are only appended here,
    // so a number given to the editor keeps its meaning for later requests.
    return {{"name", name}, {"path", rel}, {"sourceReference", it - sourceRefs_.begin() + 1}};
}

void Debugger::SourceText(const json& request) {
    const json& args = request.at("arguments");
    int ref = args.value("sourceReference", 0);
    if (ref == 0 && args.contains("source")) ref = args["source"].value("sourceReference", 0);
    // The number comes from the client, so it is checked before it serves as an index; 0 means
    // none was given.
    if (ref < 1 || ref > static_cast<int>(sourceRefs_.size())) return Fail(request, "no such source");
    std::string rel = sourceRefs_[ref - 1];
    std::string module = rel.substr(0, rel.size() - 4);  // without ".lua"
    App* app = App::Instance();
    std::optional<std::string> text;
    if (app && app->luaMain && app->luaMain->assetBundle)
        if (auto asset =
                app->luaMain->assetBundle->LoadAsset(fmt::format(fmt::runtime(LuaMainBase::assetLuaCode), module)))
            text = asset->text();
    if (!text) return Fail(request, "the code archive of the main stage has no " + rel);
    // The escape byte followed by "Lua" opens every precompiled Lua chunk.
    if (text->starts_with("\x1bLua")) return Fail(request, rel + " is precompiled: its text is not in the archive");
    Respond(request, {{"content", *text}, {"mimeType", "text/x-lua"}});
}

void Debugger::ScanLoadedModules(lua_State* L) {
    if (!L) return;
    lua_getfield(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            // The type is tested before lua_tostring, which would turn a number key into a string
            // in place and make the following lua_next fail.
            if (lua_type(L, -2) == LUA_TSTRING) {
                std::string chunk = std::string("@") + lua_tostring(L, -2);
                loaded_.insert(RelativeSource(chunk.c_str()));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// A request carries the full list for one source and replaces what was there, so an empty list
// removes the file. The breakpoints get new ids each time. One in a module that has not run yet is
// answered as unverified, and ModuleRan reports it later.
void Debugger::SetBreakpoints(const json& request) {
    const json& args = request.at("arguments");
    const json& source = args.at("source");
    std::string path = source.value("path", "");
    if (path.empty()) path = source.value("name", "");
    if (path.empty()) return Fail(request, "setBreakpoints needs a source with a path");

    // Keeps the client's own source object, to be sent back as it came in later breakpoint events.
    File file{path, source, {}};
    const bool known =
        std::any_of(loaded_.begin(), loaded_.end(), [&](const std::string& rel) { return PathMatches(path, rel); });
    json answered = json::array();
    if (args.contains("breakpoints"))
        for (const json& b : args.at("breakpoints")) {
            Breakpoint bp;
            bp.id = nextBreakpointId_++;
            bp.line = b.at("line").get<int>();
            bp.condition = b.value("condition", "");
            bp.hitCondition = b.value("hitCondition", "");
            bp.logMessage = b.value("logMessage", "");
            bp.verified = known;
            json out = {{"id", bp.id}, {"verified", bp.verified}, {"line", bp.line}, {"source", source}};
            std::string op;
            long long n = 0;
            if (!bp.hitCondition.empty() && !ParseHitCondition(bp.hitCondition, op, n))
                out["message"] =
                    "the hit count is not understood (a number, or >=, >, ==, <, <= or % and a number); "
                    "it stops at every hit";
            else if (!known) out["message"] = "bound when its module loads";
            answered.push_back(out);
            file.breakpoints.push_back(std::move(bp));
        }
    std::erase_if(files_, [&](const File& f) { return f.path == path; });
    if (!file.breakpoints.empty()) files_.push_back(std::move(file));
    // Its entries hold indexes into files_, which the erase and the push above have shifted. The
    // answers kept per function are out of date as well; UpdateHooks drops those.
    sources_.clear();
    Respond(request, {{"breakpoints", answered}});
    UpdateHooks();
}

void Debugger::SetExceptionBreakpoints(const json& request) {
    const json& args = request.at("arguments");
    bool all = false, uncaught = false;
    json answered = json::array();
    for (const json& f : args.value("filters", json::array())) {
        const std::string name = f.get<std::string>();
        all = all || name == "all";
        uncaught = uncaught || name == "uncaught";
        answered.push_back({{"verified", name == "all" || name == "uncaught"}});
    }
    // Only on a change: installing twice would save our own wrappers as the scripts' originals and
    // lose the real ones.
    if (all != breakOnAll_)
        for (const Env& e : envs_) InstallErrorWrappers(e.L, all);
    breakOnAll_ = all;
    // "all" implies "uncaught", also because OnCaughtError goes on through ErrorReachingHost,
    // which tests this flag.
    breakOnUncaught_ = uncaught || all;
    Respond(request, {{"breakpoints", answered}});
}

// Switching off is allowed on a state that never had the wrappers. A script that put our pcall in
// a local keeps calling it after the switch; OnCaughtError then does nothing, as breakOnAll_ is
// false.
void Debugger::InstallErrorWrappers(lua_State* L, bool on) {
    lua_pushglobaltable(L);
    if (on) {
        // Raw, as a strict-globals metatable must not see the debugger.
        // What stood there is kept to be put back; false for nothing (a
        // pcall found through the globals' own __index).
        for (auto [key, name] : {std::pair{&kOriginalPcall, "pcall"}, std::pair{&kOriginalXpcall, "xpcall"}}) {
            lua_pushstring(L, name);
            // A nil stored in the registry would read back as never installed, so a missing
            // function is recorded as false. Switching off tells the two apart by type.
            if (lua_rawget(L, -2) == LUA_TNIL) {
                lua_pop(L, 1);
                lua_pushboolean(L, 0);
            }
            lua_rawsetp(L, LUA_REGISTRYINDEX, key);
        }
        lua_pushliteral(L, "pcall");
        lua_pushcfunction(L, WatchedPcall);
        lua_rawset(L, -3);
        lua_pushliteral(L, "xpcall");
        lua_pushcfunction(L, WatchedXpcall);
        lua_rawset(L, -3);
    } else {
        for (auto [key, name] : {std::pair{&kOriginalPcall, "pcall"}, std::pair{&kOriginalXpcall, "xpcall"}}) {
            const int kept = lua_rawgetp(L, LUA_REGISTRYINDEX, key);
            if (kept == LUA_TNIL) {  // never installed
                lua_pop(L, 1);
                continue;
            }
            if (kept == LUA_TBOOLEAN) {  // nothing stood there
                lua_pop(L, 1);
                lua_pushnil(L);
            }
            // The kept value is on top of the globals table; the name is slid beneath it because
            // lua_rawset wants key, then value.
            lua_pushstring(L, name);
            lua_insert(L, -2);
            lua_rawset(L, -3);
            // Clears the registry entry, so that a second switching off finds nil and leaves the
            // globals alone.
            lua_pushnil(L);
            lua_rawsetp(L, LUA_REGISTRYINDEX, key);
        }
    }
    lua_pop(L, 1);
}

// ---- hooks -----------------------------------------------------------------

bool Debugger::Wanted() const { return attached_ && (!files_.empty() || step_ != Step::None || pausePending_); }

// To be called after any change to files_, step_, pausePending_ or attached_. It reaches only the
// environments' main threads; coroutines adjust through HookThread, or through Hook when nothing
// is wanted any more.
void Debugger::UpdateHooks() {
    const bool wanted = Wanted();
    const bool everyLine = step_ != Step::None || pausePending_;
    for (const Env& e : envs_) {
        lua_pushnil(e.L);  // breakpoints may have moved: ask every function again
        // The registry is shared by all coroutines of a state, so dropping the table here renews
        // the answers for them too.
        lua_rawsetp(e.L, LUA_REGISTRYINDEX, &kBreakpointCache);
        if (!wanted) lua_sethook(e.L, nullptr, 0, 0);
        else lua_sethook(e.L, Hook, everyLine ? kInside : kWatch, 0);
    }
}

void Debugger::SetMask(lua_State* L, int mask) {
    // A step or a pending pause needs line events in every function, with or without breakpoints,
    // so it overrides the mask asked for.
    if (step_ != Step::None || pausePending_) mask = kInside;
    if (lua_gethookmask(L) != mask) lua_sethook(L, Hook, mask, 0);
}

// Whether the function at `ar` (a frame of L) holds a breakpoint. The answer
// is kept per function, so a function called every frame is looked at once.
bool Debugger::FunctionHasBreakpoint(lua_State* L, lua_Debug* ar, bool entering) {
    // A false answer here only means not looking into the function. Each path that goes past this
    // line pops the function and whatever was pushed after it, as a hook must leave the stack as
    // it found it.
    if (!lua_checkstack(L, 4) || !lua_getinfo(L, "f", ar)) return false;
    if (lua_iscfunction(L, -1)) {
        if (entering) {
            const lua_CFunction f = lua_tocfunction(L, -1);
            const CoroutineResumers& r = Resumers();
            // A C function's arguments are its first "(C temporary)" locals.
            const bool found = f == r.resume    ? lua_getlocal(L, ar, 1) != nullptr
                               : f == r.wrapped ? lua_getupvalue(L, -1, 1) != nullptr
                                                : false;
            if (found) {
                // This happens on the call of the resuming function, before the coroutine runs its
                // next instruction, so a breakpoint in its first line is not missed.
                if (lua_State* co = lua_tothread(L, -1); co && co != L) HookThread(co);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        return false;
    }
    // Made on first use and after each UpdateHooks. The keys are weak, so the table does not keep
    // functions alive that the scripts have let go.
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kBreakpointCache) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_newtable(L);
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kBreakpointCache);
    }
    lua_pushvalue(L, -2);
    // A stored false is an answer too; only nil, which is no boolean, means the function was not
    // looked at yet.
    if (lua_rawget(L, -2) == LUA_TBOOLEAN) {
        const bool has = lua_toboolean(L, -1);
        lua_pop(L, 3);
        return has;
    }
    lua_pop(L, 1);
    lua_Debug info;
    lua_pushvalue(L, -2);
    // With ">" lua_getinfo takes the function from the top of the stack instead of a frame, and
    // pops it; hence the copy pushed before.
    lua_getinfo(L, ">S", &info);
    const bool has = HasBreakpointIn(info);
    // A main chunk seen for the first time means its module is being loaded just now.
    if (has && *info.what == 'm') ModuleRan(Source(info.source));
    lua_pushvalue(L, -2);
    lua_pushboolean(L, has);
    lua_rawset(L, -3);
    lua_pop(L, 2);
    return has;
}

// Joins a chunk name with the client's files: which of them match it, and the first and last line
// of their breakpoints. Matching paths is string work, so the result is kept until breakpoints
// change or an environment closes.
const Debugger::SourceInfo& Debugger::Source(const char* source) {
    auto it = sources_.find(source);
    // The same address may hold another chunk name once the first is freed.
    if (it != sources_.end() && it->second.source == source) return it->second;
    SourceInfo info;
    info.source = source;
    info.rel = RelativeSource(source);
    for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
        if (!PathMatches(files_[i].path, info.rel)) continue;
        for (const Breakpoint& bp : files_[i].breakpoints) {
            if (info.files.empty() || info.files.back() != i) info.files.push_back(i);
            info.firstLine =
                info.files.size() == 1 && info.lastLine < info.firstLine ? bp.line : std::min(info.firstLine, bp.line);
            info.lastLine = std::max(info.lastLine, bp.line);
        }
    }
    if (info.files.empty()) info.lastLine = -1;
    return sources_[source] = std::move(info);
}

bool Debugger::HasBreakpointIn(const lua_Debug& ar) {
    if (!ar.source || ar.source[0] != '@') return false;
    const SourceInfo& info = Source(ar.source);
    if (info.files.empty()) return false;
    if (ar.what && std::strcmp(ar.what, "main") == 0) return true;
    // Saves the loop for functions wholly before the first breakpoint or after the last one; a
    // function between two breakpoints passes this and is decided below.
    if (info.lastLine < ar.linedefined || info.firstLine > ar.lastlinedefined) return false;
    for (int f : info.files)
        for (const Breakpoint& bp : files_[f].breakpoints)
            if (bp.line >= ar.linedefined && bp.line <= ar.lastlinedefined) return true;
    return false;
}

void Debugger::ModuleRan(const SourceInfo& info) {
    // insert reports whether the name was new, so the breakpoints of a module are announced at its
    // first run and not again when another environment runs it.
    if (info.rel.empty() || !loaded_.insert(info.rel).second) return;
    for (int f : info.files)
        for (Breakpoint& bp : files_[f].breakpoints) {
            if (bp.verified) continue;
            bp.verified = true;
            SendEvent(
                "breakpoint",
                {{"reason", "changed"},
                 {"breakpoint", {{"id", bp.id}, {"verified", true}, {"line", bp.line}, {"source", files_[f].source}}}});
        }
}

// The io thread, on a pause request: the main thread may be in a script that
// never returns to the frame loop, where the request would wait forever. A
// count hook on each main state makes the next Lua instructions look. Setting
// a hook from another thread is what Lua allows a signal handler to do (its
// hook fields are volatile and read at instruction boundaries).
// A coroutine about to be resumed: it may never have had the hook (made
// before the client attached), or have a mask from long ago. Returns are
// watched, so the return of the yield it resumes from sets its mask.
void Debugger::HookThread(lua_State* co) {
    const int want = step_ != Step::None || pausePending_ ? kInside : kBelow;
    // A mask with more bits than needed is left alone; what must be there are the bits of `want`.
    // kInside contains kBelow, so a coroutine already watching lines is not set back.
    if (lua_gethook(co) != Hook || (lua_gethookmask(co) & want) != want) lua_sethook(co, Hook, want, 0);
}

void Debugger::ThreadResuming(lua_State* co) {
    if (Wanted()) HookThread(co);
}

void Debugger::Interrupt() {
    // EnvClosing removes a state from states_ under this lock, so a state found in the list is not
    // closed while its hook is being set.
    std::lock_guard lock(statesMutex_);
    interrupt_ = true;
    // A count of 1 makes the next instruction call the hook. The mask already there is kept, so
    // calls and lines go on being seen until OnCount decides.
    for (lua_State* L : states_) lua_sethook(L, Hook, lua_gethookmask(L) | LUA_MASKCOUNT, 1);
}

void Debugger::OnCount(lua_State* L) {
    // In a stop, or an evaluation in one, the pause is answered by the stop's
    // loop; outside, it turns into a pause at the next line.
    if (!busy_ && attached_ && interrupt_.exchange(false)) {
        // pauseEarly_ remembers that the pause was arranged before its request was handled, for
        // the "pause" branch of HandleRequest.
        pausePending_ = pauseEarly_ = true;
        UpdateHooks();
    }
    // The count hook is dropped at its first event in each case below, since it would otherwise
    // cost a call on every instruction. With a pause pending all lines are watched, so the next
    // one stops.
    const int mask = lua_gethookmask(L) & ~LUA_MASKCOUNT;
    if (pausePending_) lua_sethook(L, Hook, kInside, 0);  // L may be a coroutine, which UpdateHooks misses
    else if (Wanted() && mask) lua_sethook(L, Hook, mask, 0);
    else lua_sethook(L, nullptr, 0, 0);
}

void Debugger::OnHook(lua_State* L, lua_Debug* ar) {
    // Comes before the busy test, because the count hook has to be removed even while the game is
    // stopped or an expression runs.
    if (ar->event == LUA_HOOKCOUNT) return OnCount(L);
    // An expression evaluated for the client may call functions with breakpoints. Stopping in them
    // would start a second stop inside the first.
    if (busy_) return;
    switch (ar->event) {
        case LUA_HOOKCALL:
        case LUA_HOOKTAILCALL: {
            // Say A holds a breakpoint and calls B, which holds none. Entering B switches lines
            // off but keeps returns, and B's return finds A at level 1 and switches lines on
            // again. If no caller asked for returns, a function without breakpoints leaves the
            // mask as it is.
            if (FunctionHasBreakpoint(L, ar, true)) SetMask(L, kInside);
            else if (lua_gethookmask(L) & LUA_MASKRET) SetMask(L, kBelow);  // come back to the caller
            return;
        }
        case LUA_HOOKRET: {
            // Where does the return lead: into a function with a breakpoint,
            // below one, or out of them all?
            lua_Debug frame;
            // Level 0 is the function returning, so a missing level 1 means the outermost one of
            // this thread is ending.
            if ((step_ == Step::Over || step_ == Step::Out) && L == stepL_ && !lua_getstack(L, 1, &frame)) {
                // The stepped coroutine ends: its next line is none, so the
                // step goes on to the next line that runs, its resumer's.
                const bool isMain = lua_pushthread(L) == 1;
                lua_pop(L, 1);
                if (!isMain) step_ = Step::In;
            }
            // The nearest caller with a breakpoint decides: directly above gives kInside, further
            // up gives kBelow so that its turn is noticed later, none gives kWatch. The kept
            // answers make this walk cheap.
            int mask = kWatch;
            for (int level = 1; lua_getstack(L, level, &frame); ++level)
                if (FunctionHasBreakpoint(L, &frame)) {
                    mask = level == 1 ? kInside : kBelow;
                    break;
                }
            SetMask(L, mask);
            return;
        }
        case LUA_HOOKLINE:
            OnLine(L, ar);
            return;
        default:
            return;
    }
}

// Counts the active calls of this one thread; a coroutine's count does not include its resumer's.
// Within a line hook level 0 is the function running the line.
int Debugger::Depth(lua_State* L) {
    lua_Debug ar;
    int depth = 0;
    while (lua_getstack(L, depth, &ar)) ++depth;
    return depth;
}

// The order matters: a pending pause wins over everything, then breakpoints, then the step.
// Breakpoints are tested while stepping too, so their hits are counted and their messages logged
// even on lines the step would pass over.
void Debugger::OnLine(lua_State* L, lua_Debug* ar) {
    if (pausePending_) {
        pausePending_ = false;
        return StopHere(L, 0, "pause", "");
    }
    if (!lua_getinfo(L, "S", ar)) return;
    if (ar->source && ar->source[0] == '@') {
        const SourceInfo& info = Source(ar->source);
        std::vector<int> hit;
        for (int f : info.files)
            for (Breakpoint& bp : files_[f].breakpoints)
                if (bp.line == ar->currentline && BreakpointHits(L, bp, info)) hit.push_back(bp.id);
        if (!hit.empty()) {
            // Reaching a breakpoint ends a step under way; otherwise it could stop the game a
            // second time later.
            step_ = Step::None;
            return StopHere(L, 0, "breakpoint", "", hit);
        }
    }
    if (step_ == Step::None) return;
    if (step_ != Step::In) {
        // Stepping over or out stays within the coroutine where it began, as depths of different
        // threads cannot be compared.
        if (L != stepL_) return;
        const int depth = Depth(L);
        // With stepDepth_ 3, lines at depth 4 belong to a callee and are passed over by both.
        // Stepping over stops at 3 or less, so also in the caller after a return; stepping out
        // stops from 2 downwards.
        if (step_ == Step::Over ? depth > stepDepth_ : depth >= stepDepth_) return;
    }
    step_ = Step::None;
    StopHere(L, 0, "step", "");
}

// The condition comes first and only hits that pass it are counted: "i > 5" with hit count 2 stops
// the second time i is above 5. A log message counts its hits in the same way but never stops.
bool Debugger::BreakpointHits(lua_State* L, Breakpoint& bp, const SourceInfo& info) {
    if (!bp.condition.empty()) {
        const int top = lua_gettop(L);
        // Stays true when the condition cannot be run, so a mistyped condition shows itself by
        // stopping instead of being silently passed.
        bool pass = true;
        try {
            const int n = RunInFrame(L, 0, bp.condition);
            pass = n > 0 && lua_toboolean(L, top + 1);
        } catch (const std::runtime_error& e) {
            engine::LogWarning(fmt::format("debugger: the condition of the breakpoint at {}:{} failed ({}); it stops",
                                           info.rel, bp.line, e.what()));
        }
        // Drops the condition's results; the stack belongs to the frame that is being watched.
        lua_settop(L, top);
        if (!pass) return false;
    }
    ++bp.hits;
    if (!HitConditionMet(bp.hitCondition, bp.hits)) return false;
    if (!bp.logMessage.empty()) {
        SendEvent("output", {{"category", "console"},
                             {"output", Interpolate(L, bp.logMessage) + "\n"},
                             {"source", SourceJson(info.rel)},
                             {"line", bp.line}});
        return false;
    }
    return true;
}

// In "hp={hp}!" the brace opens at 3 and closes at 6, so "hp" is evaluated and the copying goes on
// at 7. An expression ends at the first closing brace and cannot contain one. A brace never closed
// is copied as text, and of several values the first is shown.
std::string Debugger::Interpolate(lua_State* L, const std::string& message) {
    std::string out;
    for (std::size_t i = 0; i < message.size();) {
        const std::size_t open = message.find('{', i);
        if (open == std::string::npos) {
            out += message.substr(i);
            break;
        }
        const std::size_t close = message.find('}', open);
        if (close == std::string::npos) {
            out += message.substr(i);
            break;
        }
        out += message.substr(i, open - i);
        const int top = lua_gettop(L);
        try {
            const int n = RunInFrame(L, 0, message.substr(open + 1, close - open - 1));
            if (n > 0) out += TextOf(L, top + 1);
            else out += "nil";
        } catch (const std::runtime_error& e) {
            // A failing expression leaves its error in its own place, and the rest of the message
            // is still written.
            out += std::string("<") + e.what() + ">";
        }
        lua_settop(L, top);
        i = close + 1;
    }
    return out;
}

// ---- errors ----------------------------------------------------------------

void Debugger::ErrorReachingHost(lua_State* L) {
    if (busy_ || !attached_ || !breakOnUncaught_) return;
    // A stack overflow leaves the handler little room: no stop then.
    if (!lua_checkstack(L, 64)) return;
    // Level 0 is the handler; the first frame shown is the first of a script.
    lua_Debug ar;
    // Skips host functions such as error itself, so the first frame shown is the script line that
    // failed. If there are only host frames the count goes back to 1.
    int first = 1;
    while (lua_getstack(L, first, &ar) && lua_getinfo(L, "S", &ar) && *ar.what == 'C') ++first;
    if (!lua_getstack(L, first, &ar)) first = 1;
    // The handler's first argument is the error value. It need not be a string; for a table, say,
    // only its type is told, without running its __tostring.
    const char* text = lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER ? lua_tostring(L, 1) : nullptr;
    StopHere(L, first, "exception", text ? text : fmt::format("(error object is a {} value)", luaL_typename(L, 1)));
}

// Reached from our pcall and xpcall, for errors the script itself will catch. Errors on their way
// to the host come through ErrorReachingHost directly.
void Debugger::OnCaughtError(lua_State* L) {
    if (busy_ || !attached_ || !breakOnAll_) return;
    ErrorReachingHost(L);
}

// ---- the stop --------------------------------------------------------------

void Debugger::StopHere(lua_State* L, int firstLevel, const std::string& reason, const std::string& text,
                        std::vector<int> hitIds) {
    Env* env = EnvOf(L);
    Stop stop;
    stop.L = L;
    // The client sees one thread per environment, so a coroutine is reported under its
    // environment's id; stop.L keeps the thread that really stopped.
    stop.envId = env ? env->id : 0;
    stop.reason = reason;
    stop.text = text;
    lua_Debug ar;
    // Levels count from the top of the call stack. They hold for the whole stop because the thread
    // stays where it is and each evaluation has returned before the levels are used again.
    for (int level = firstLevel; lua_getstack(L, level, &ar); ++level) stop.frames.push_back({level});
    // References from before this stop, such as those of an evaluation between frames, must not be
    // taken for its values.
    ClearValues();
    stop_ = std::move(stop);
    // Set before the client is told, as its requests start evaluations. It is what keeps those,
    // and errors in them, from starting another stop.
    busy_ = true;
    resume_ = false;
    if (options_.clock) options_.clock->Hold();
    json body = {{"reason", reason}, {"threadId", stop_->envId}, {"allThreadsStopped", true}};
    if (!text.empty()) body["text"] = body["description"] = text;
    if (!hitIds.empty()) body["hitBreakpointIds"] = hitIds;
    SendEvent("stopped", body);
    // Requests are served here on the main thread, so the whole game stands still meanwhile.
    // Resume and Detach end the loop by setting resume_; the wait is limited so that an ending run
    // is noticed without any message.
    while (!resume_) {
        if (options_.interrupted && options_.interrupted()) {
            Detach("the run is ending");
            break;
        }
        for (Incoming& in : server_->Take(std::chrono::milliseconds(100))) Handle(in);
    }
    if (options_.clock) options_.clock->Release();
    // The values are released while the state is sure to be open, and busy_ falls only after that.
    // UpdateHooks then sets the hooks from the step that Resume chose.
    stop_.reset();
    ClearValues();
    busy_ = false;
    UpdateHooks();
    // The thread that stopped may be a coroutine, which UpdateHooks does not
    // reach; its next event sets the mask it needs.
    if (Wanted()) lua_sethook(L, Hook, kInside, 0);
    else lua_sethook(L, nullptr, 0, 0);
}

void Debugger::Resume(const json& request, Step step) {
    if (!stop_) {
        // The game may have gone on by itself while the request was on its way; continuing a
        // running game is already fulfilled, whereas a step has no place to start from.
        if (step == Step::None) return Respond(request, {{"allThreadsContinued", true}});
        return Fail(request, "not stopped: nothing to step");
    }
    step_ = step;
    stepL_ = stop_->L;
    // The depth of the first frame shown, not of the topmost call. In an error stop with depth 5
    // whose first frame is level 2, the step starts from depth 3; stops from the line hook begin
    // at level 0 and subtract nothing.
    stepDepth_ = Depth(stop_->L) - (stop_->frames.empty() ? 0 : stop_->frames.front().level);
    // Only a flag: StopHere sees it after the requests taken in the same batch are handled, so
    // stop_ is still there for the event below.
    resume_ = true;
    Respond(request, step == Step::None ? json{{"allThreadsContinued", true}} : json::object());
    SendEvent("continued", {{"threadId", stop_->envId}, {"allThreadsContinued", true}});
}

void Debugger::StackTrace(const json& request) {
    const json& args = request.at("arguments");
    json frames = json::array();
    // Only the environment that stopped has frames to show; the others get an empty list, which is
    // no error.
    if (!stop_ || args.value("threadId", 0) != stop_->envId)
        return Respond(request, {{"stackFrames", frames}, {"totalFrames", 0}});
    const int start = args.value("startFrame", 0);
    const int levels = args.value("levels", 0);
    lua_State* L = stop_->L;
    // A `levels` of 0 means all. Otherwise start 20 with levels 20 gives frames 20 to 39, and
    // totalFrames tells the client how many there are.
    for (int i = start; i < static_cast<int>(stop_->frames.size()) && (levels <= 0 || i < start + levels); ++i) {
        lua_Debug ar;
        if (!lua_getstack(L, stop_->frames[i].level, &ar) || !lua_getinfo(L, "Sln", &ar)) break;
        const std::string rel = RelativeSource(ar.source);
        std::string name;
        if (ar.name) name = ar.name;
        else if (*ar.what == 'm') name = "main chunk";
        else if (*ar.what == 'C') name = "(host)";
        else name = fmt::format("function <{}:{}>", rel.empty() ? ar.short_src : rel, ar.linedefined);
        // The id is the position in stop_->frames plus 1, which Scopes and Evaluate undo. Lua
        // gives -1 as the current line of a host function, shown as 0.
        json frame = {{"id", i + 1}, {"name", name}, {"line", std::max(ar.currentline, 0)}, {"column", 1}};
        if (!rel.empty()) frame["source"] = SourceJson(rel);
        else if (*ar.what == 'C') frame["presentationHint"] = "subtle";
        frames.push_back(frame);
    }
    Respond(request, {{"stackFrames", frames}, {"totalFrames", stop_->frames.size()}});
}

void Debugger::Scopes(const json& request) {
    if (!stop_) return Fail(request, "not stopped");
    const int id = request.at("arguments").at("frameId").get<int>();
    if (id < 1 || id > static_cast<int>(stop_->frames.size())) return Fail(request, "no such frame");
    const int level = stop_->frames[id - 1].level;
    json scopes = json::array();
    auto add = [&](const char* name, VarKind kind, bool expensive) {
        // A reference is the entry's position in vars_ plus 1, so the size after the push is the
        // number; 0 stays free for values that cannot be expanded. Nothing is read from the frame
        // until Variables asks.
        vars_.push_back({kind, stop_->L, level, 0});
        scopes.push_back({{"name", name},
                          {"variablesReference", static_cast<int>(vars_.size())},
                          {"expensive", expensive},
                          {"presentationHint", kind == VarKind::Locals ? "locals" : ""}});
    };
    add("Locals", VarKind::Locals, false);
    add("Upvalues", VarKind::Upvalues, false);
    // Marked expensive, so that an editor does not fetch all globals unasked at every step.
    add("Globals", VarKind::Globals, true);
    Respond(request, {{"scopes", scopes}});
}

// ---- values ----------------------------------------------------------------

Debugger::Env* Debugger::EnvOf(lua_State* L) {
    script::LuaEnv* env = script::LuaEnv::FromState(L);
    for (Env& e : envs_)
        if (e.env == env) return &e;
    return nullptr;
}

// The states named here must still be open, which EnvClosing ensures by removing its own entry.
// Without the unref the tables would keep every value ever shown from being collected.
void Debugger::ClearValues() {
    for (auto& [L, slot] : valueTables_) luaL_unref(L, LUA_REGISTRYINDEX, slot);
    valueTables_.clear();
    vars_.clear();
}

// Gives a value a reference the client can expand later, or 0 when there is nothing inside it. The
// value is stored in the registry since the stack it was read from is cut back long before the
// client asks.
int Debugger::Keep(lua_State* L, int index) {
    const int type = lua_type(L, index);
    const bool expandable = type == LUA_TTABLE || (type == LUA_TUSERDATA && HostClassName(L, index));
    if (!expandable) return 0;
    index = lua_absindex(L, index);
    Env* env = EnvOf(L);
    // The table is filed under the main thread, so values met in different coroutines of one
    // environment share it.
    lua_State* main = env ? env->L : L;
    auto it = valueTables_.find(main);
    if (it == valueTables_.end()) {
        lua_newtable(L);
        it = valueTables_.emplace(main, luaL_ref(L, LUA_REGISTRYINDEX)).first;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
    // Slots are filled without gaps, so the length gives the next: 1 in a new table. A value shown
    // twice takes two slots.
    const int slot = static_cast<int>(lua_rawlen(L, -1)) + 1;
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, slot);
    lua_pop(L, 1);
    // The VarRef keeps the thread it was met in, while the slot counts within the environment's
    // table.
    vars_.push_back({VarKind::Value, L, 0, slot});
    return static_cast<int>(vars_.size());
}

// Makes the protocol's description of one value. It runs no script code: tables are counted with
// raw lua_next, and host objects are shown by class name. It leaves the stack as it was, and the
// absolute index keeps pointing at the value while others are pushed.
json Debugger::Describe(lua_State* L, int index, const std::string& name) {
    index = lua_absindex(L, index);
    lua_checkstack(L, 8);
    json v = {{"name", name}, {"variablesReference", 0}};
    const int type = lua_type(L, index);
    v["type"] = lua_typename(L, type);
    switch (type) {
        case LUA_TNIL:
            v["value"] = "nil";
            break;
        case LUA_TBOOLEAN:
            v["value"] = lua_toboolean(L, index) ? "true" : "false";
            break;
        case LUA_TNUMBER:
            // Numbers are not read with lua_tolstring, which would change them to strings in
            // place, in a key that lua_next still needs for instance.
            v["value"] = lua_isinteger(L, index) ? fmt::format("{}", lua_tointeger(L, index))
                                                 : fmt::format("{}", lua_tonumber(L, index));
            break;
        case LUA_TSTRING: {
            size_t n = 0;
            const char* s = lua_tolstring(L, index, &n);
            v["value"] = Quote(s, n);
            break;
        }
        case LUA_TTABLE: {
            int count = 0;
            lua_pushnil(L);
            while (count < 100000 && lua_next(L, index)) {
                ++count;
                lua_pop(L, 1);
            }
            // At the limit the loop ends before lua_next is called again, with the last key still
            // on the stack; when the table ends earlier, lua_next has popped it. The count shown
            // for a huge table is then 100000.
            if (count == 100000) lua_pop(L, 1);
            v["value"] = fmt::format("table ({} entr{})", count, count == 1 ? "y" : "ies");
            v["variablesReference"] = Keep(L, index);
            break;
        }
        case LUA_TFUNCTION: {
            lua_Debug ar;
            lua_pushvalue(L, index);
            lua_getinfo(L, ">S", &ar);
            const std::string rel = RelativeSource(ar.source);
            v["value"] = *ar.what == 'C'
                             ? std::string("host function")
                             : fmt::format("function {}:{}", rel.empty() ? ar.short_src : rel, ar.linedefined);
            break;
        }
        case LUA_TUSERDATA: {
            if (auto cls = HostClassName(L, index)) {
                v["type"] = *cls;
                v["value"] = *cls;
                v["variablesReference"] = Keep(L, index);
            } else {
                v["value"] = "userdata";
            }
            break;
        }
        default:
            v["value"] = lua_typename(L, type);
            break;
    }
    return v;
}

// Lists what is inside a scope or a kept value. Branches may leave early with values still on the
// stack; the lua_settop at the end clears up for all of them.
std::vector<json> Debugger::Children(const VarRef& ref) {
    lua_State* L = ref.L;
    lua_checkstack(L, 16);
    const int top = lua_gettop(L);
    std::vector<json> out;
    lua_Debug ar;
    switch (ref.kind) {
        case VarKind::Locals: {
            if (!lua_getstack(L, ref.level, &ar)) break;
            std::map<std::string, int> seen;
            for (int n = 1;; ++n) {
                const char* name = lua_getlocal(L, &ar, n);
                if (!name) break;
                // Names in parentheses are Lua's own temporaries, not variables of the script.
                if (name[0] != '(') {
                    // A name seen before is shadowed by this one: the earlier one keeps a mark.
                    if (auto it = seen.find(name); it != seen.end())
                        out[it->second]["name"] = std::string(name) + " (shadowed)";
                    // Later locals are the inner ones, so the plain name ends up at the value the
                    // code sees. For two locals x the list holds "x (shadowed)" and "x".
                    seen[name] = static_cast<int>(out.size());
                    out.push_back(Describe(L, -1, name));
                }
                lua_pop(L, 1);
            }
            // Lua numbers a function's extra arguments by negative indexes: -1 is the first, shown
            // as "...[1]".
            for (int n = -1;; --n) {  // varargs
                const char* name = lua_getlocal(L, &ar, n);
                if (!name) break;
                out.push_back(Describe(L, -1, fmt::format("...[{}]", -n)));
                lua_pop(L, 1);
            }
            break;
        }
        case VarKind::Upvalues: {
            if (!lua_getstack(L, ref.level, &ar) || !lua_getinfo(L, "f", &ar)) break;
            const int fn = lua_gettop(L);
            for (int n = 1;; ++n) {
                const char* name = lua_getupvalue(L, fn, n);
                if (!name) break;
                // Upvalues of a host function have empty names; they are passed over.
                if (*name) out.push_back(Describe(L, -1, name));
                lua_pop(L, 1);
            }
            break;
        }
        case VarKind::Globals:
        case VarKind::Value: {
            if (ref.kind == VarKind::Globals) {
                lua_pushglobaltable(L);
            } else {
                Env* env = EnvOf(L);
                auto it = valueTables_.find(env ? env->L : L);
                // The table is gone when the values were cleared or the environment closed; the
                // list is then empty.
                if (it == valueTables_.end()) break;
                lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
                lua_rawgeti(L, -1, ref.slot);
            }
            const int value = lua_gettop(L);
            if (lua_type(L, value) == LUA_TUSERDATA) {
                PushHostGetters(L, value);
                const int getters = lua_gettop(L);
                // The names are gathered before any getter is called, because a getter is foreign
                // code and must not run in the middle of a lua_next walk. Sorting gives a steady
                // order, which Lua's tables lack.
                std::vector<std::string> names;
                if (lua_istable(L, getters)) {
                    lua_pushnil(L);
                    while (lua_next(L, getters)) {
                        if (lua_type(L, -2) == LUA_TSTRING) names.emplace_back(lua_tostring(L, -2));
                        lua_pop(L, 1);
                    }
                }
                std::sort(names.begin(), names.end());
                for (const std::string& name : names) {
                    lua_pushcfunction(L, IndexProtected);
                    lua_pushvalue(L, value);
                    lua_pushstring(L, name.c_str());
                    // Reads the property as a script would, through __index. One that fails shows
                    // its error as the value, and the others are still listed.
                    if (lua_pcall(L, 2, 1, 0) == LUA_OK) {
                        out.push_back(Describe(L, -1, name));
                    } else {
                        const char* why = lua_tostring(L, -1);
                        out.push_back({{"name", name},
                                       {"value", std::string("<") + (why ? why : "error") + ">"},
                                       {"variablesReference", 0}});
                    }
                    lua_pop(L, 1);
                }
                break;
            }
            if (!lua_istable(L, value)) break;
            struct Entry {
                bool numeric;
                double number;
                std::string key;
                json item;
            };
            std::vector<Entry> entries;
            constexpr std::size_t kShown = 2000;
            lua_pushnil(L);
            while (lua_next(L, value)) {
                if (entries.size() == kShown) {
                    // Leaving the walk early leaves its key and value behind; both are dropped.
                    lua_pop(L, 2);
                    break;
                }
                Entry e{
                    lua_type(L, -2) == LUA_TNUMBER, lua_type(L, -2) == LUA_TNUMBER ? lua_tonumber(L, -2) : 0, {}, {}};
                // Text keys stand bare and others in brackets, 3 as "[3]", the form in which
                // SetVariable recognises an integer key.
                if (lua_type(L, -2) == LUA_TSTRING) e.key = lua_tostring(L, -2);
                else e.key = "[" + Describe(L, -2, "")["value"].get<std::string>() + "]";
                e.item = Describe(L, -1, e.key);
                entries.push_back(std::move(e));
                lua_pop(L, 1);
            }
            // Number keys come first, in the order of their values, so "[10]" follows "[9]" rather
            // than "[1]". The rest are ordered by their text. NaN cannot be a table key, so the
            // comparison is sound.
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                if (a.numeric != b.numeric) return a.numeric;
                return a.numeric ? a.number < b.number : a.key < b.key;
            });
            for (auto& e : entries) out.push_back(std::move(e.item));
            if (entries.size() == kShown)
                out.push_back({{"name", "…"}, {"value", "(more entries not shown)"}, {"variablesReference", 0}});
            if (lua_getmetatable(L, value)) out.push_back(Describe(L, -1, "(metatable)"));
            break;
        }
    }
    lua_settop(L, top);
    return out;
}

void Debugger::Variables(const json& request) {
    const int id = request.at("arguments").at("variablesReference").get<int>();
    if (id < 1 || id > static_cast<int>(vars_.size())) return Fail(request, "no such variables (the game went on)");
    // A copy, not a reference: Children describes nested values, and Keep appends to vars_, which
    // can move its elements.
    const VarRef ref = vars_[id - 1];
    if (!ref.L) return Fail(request, "no such variables (their script environment closed)");
    json list = json::array();
    for (json& v : Children(ref)) list.push_back(std::move(v));
    Respond(request, {{"variables", list}});
}

// Runs code as if it stood in the frame at `level`, or with the plain globals when there is none.
// On success the results lie from the old top + 1 on and their number is returned, and the caller
// removes them. On failure the stack is as before and a std::runtime_error carries Lua's message.
int Debugger::RunInFrame(lua_State* L, std::optional<int> level, const std::string& code) {
    lua_checkstack(L, 16);
    const bool wasBusy = busy_;
    busy_ = true;
    // Puts busy_ back on each way out, the throws included. Within a stop it was true already and
    // stays so.
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{busy_, wasBusy};
    const int base = lua_gettop(L);
    // Tried as an expression first: "hp" compiles as "return hp" and gives a value. "hp = 5" does
    // not compile that way and is loaded again as a statement, which gives none. The 7 is the
    // length of "return ".
    if (luaL_loadbuffer(L, ("return " + code).data(), code.size() + 7, "=eval") != LUA_OK) {
        lua_pop(L, 1);
        if (luaL_loadbuffer(L, code.data(), code.size(), "=eval") != LUA_OK) {
            std::string why = lua_tostring(L, -1);
            lua_settop(L, base);
            throw std::runtime_error(why);
        }
    }
    const int chunk = lua_gettop(L);
    lua_Debug ar;
    const bool inFrame = level && lua_getstack(L, *level, &ar);
    if (inFrame) {
        // locals, localSet, upvalues, upvalueSet, globals
        lua_newtable(L);
        lua_newtable(L);
        // The helper tables lie at fixed places above the chunk, chunk + 1 to chunk + 5, in the
        // order the helper chunk takes them.
        const int locals = chunk + 1, localSet = chunk + 2;
        for (int n = 1;; ++n) {
            const char* name = lua_getlocal(L, &ar, n);
            if (!name) break;
            if (name[0] == '(') {
                lua_pop(L, 1);
                continue;
            }
            // A later local of the same name overwrites the earlier one, so the code sees the
            // innermost. Storing nil leaves no field, which is why localSet notes the names: a
            // local that is nil must not fall through to a global.
            lua_setfield(L, locals, name);
            lua_pushboolean(L, 1);
            lua_setfield(L, localSet, name);
        }
        lua_newtable(L);
        lua_newtable(L);
        lua_pushnil(L);  // the frame's _ENV, once found
        const int upvalues = chunk + 3, upvalueSet = chunk + 4, globals = chunk + 5;
        lua_getinfo(L, "f", &ar);
        const int fn = lua_gettop(L);
        for (int n = 1;; ++n) {
            const char* name = lua_getupvalue(L, fn, n);
            if (!name) break;
            if (std::strcmp(name, "_ENV") == 0) {
                // The frame's own _ENV is used for globals, so code in a sandboxed function sees
                // what that function sees.
                lua_replace(L, globals);
            } else if (*name) {
                lua_setfield(L, upvalues, name);
                lua_pushboolean(L, 1);
                lua_setfield(L, upvalueSet, name);
            } else {
                lua_pop(L, 1);  // a host function's upvalues have no names
            }
        }
        lua_settop(L, globals);
        // A function that uses no global has no _ENV upvalue; the state's globals stand in.
        if (lua_isnil(L, globals)) {
            lua_pushglobaltable(L);
            lua_replace(L, globals);
        }
        // Build the environment with the helper chunk.
        if (luaL_loadstring(L, kFrameEnvironment) != LUA_OK) {
            std::string why = lua_tostring(L, -1);
            lua_settop(L, base);
            throw std::runtime_error(why);
        }
        for (int i = 1; i <= 5; ++i) lua_pushvalue(L, chunk + i);
        if (lua_pcall(L, 5, 3, 0) != LUA_OK) {
            std::string why = lua_tostring(L, -1);
            lua_settop(L, base);
            throw std::runtime_error(why);
        }
        // chunk, locals, localSet, upvalues, upvalueSet, globals, env, changedLocals, changedUpvalues
        lua_pushvalue(L, chunk + 6);
        // The first upvalue of a freshly loaded chunk is its _ENV. Replacing it sends each free
        // name in the code through the helper's __index and __newindex; the call pops the value.
        lua_setupvalue(L, chunk, 1);
    }
    // The call consumes this copy, so its results begin at `before`. With base 0 and a frame, the
    // chunk is at 1, the helpers at 2 to 9 and the copy at 10; two results lie at 10 and 11, and
    // 11 - 10 + 1 = 2.
    lua_pushvalue(L, chunk);
    const int before = lua_gettop(L);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        const char* why = lua_tostring(L, -1);
        std::string message = why ? why : "error";
        // Leaves before the writing back: locals and upvalues assigned before the error keep their
        // old values in the frame, while globals have been changed already.
        lua_settop(L, base);
        throw std::runtime_error(message);
    }
    const int results = lua_gettop(L) - before + 1;
    if (inFrame) {
        // Write back the locals and upvalues the code assigned.
        const int locals = chunk + 1, upvalues = chunk + 3, changedLocals = chunk + 7, changedUpvalues = chunk + 8;
        lua_Debug frame;
        if (lua_getstack(L, *level, &frame)) {
            // From each name to its last index, the innermost local, which is the one the code was
            // shown.
            std::map<std::string, int> lastIndex;
            for (int n = 1;; ++n) {
                const char* name = lua_getlocal(L, &frame, n);
                if (!name) break;
                lua_pop(L, 1);
                lastIndex[name] = n;
            }
            for (const auto& [name, n] : lastIndex) {
                // Only assigned names are written, told by changedLocals and not by the value,
                // since assigning nil is a change too.
                lua_getfield(L, changedLocals, name.c_str());
                const bool changed = lua_toboolean(L, -1);
                lua_pop(L, 1);
                if (!changed) continue;
                lua_getfield(L, locals, name.c_str());
                if (!lua_setlocal(L, &frame, n)) lua_pop(L, 1);
            }
            lua_getinfo(L, "f", &frame);
            const int fn = lua_gettop(L);
            for (int n = 1;; ++n) {
                const char* name = lua_getupvalue(L, fn, n);
                if (!name) break;
                lua_pop(L, 1);
                if (!*name) continue;
                // Copied, so that the name does not depend on Lua's string while values are pushed
                // and popped.
                const std::string key = name;
                lua_getfield(L, changedUpvalues, key.c_str());
                const bool changed = lua_toboolean(L, -1);
                lua_pop(L, 1);
                if (!changed) continue;
                lua_getfield(L, upvalues, key.c_str());
                if (!lua_setupvalue(L, fn, n)) lua_pop(L, 1);
            }
            lua_pop(L, 1);
        }
    }
    // Move the results down to where the caller expects them.
    const int first = lua_gettop(L) - results + 1;
    // The target lies below the source, so going upwards overwrites no result that is still to be
    // moved.
    for (int i = 0; i < results; ++i) {
        lua_pushvalue(L, first + i);
        lua_replace(L, base + 1 + i);
    }
    lua_settop(L, base + results);
    return results;
}

void Debugger::Evaluate(const json& request) {
    const json& args = request.at("arguments");
    const std::string expression = args.at("expression").get<std::string>();
    lua_State* L = nullptr;
    std::optional<int> level;
    if (stop_) {
        L = stop_->L;
        // Without a frame id the first frame shown is meant. An id that fits no frame leaves
        // `level` empty, and the expression sees the globals only.
        const int frameId = args.value("frameId", 1);
        if (frameId >= 1 && frameId <= static_cast<int>(stop_->frames.size())) level = stop_->frames[frameId - 1].level;
    } else {
        // Between frames: in the newest environment, as the console does.
        for (auto it = envs_.rbegin(); it != envs_.rend() && !L; ++it) L = it->L;
        if (!L) return Fail(request, "no script environment is running yet");
    }
    // RunInFrame puts the results right above this mark, and both ways out return to it.
    const int top = lua_gettop(L);
    try {
        const int n = RunInFrame(L, level, expression);
        json result;
        if (n == 0) {
            result = {{"result", "(no value)"}, {"variablesReference", 0}};
        } else {
            json first = Describe(L, top + 1, "");
            std::string text = first["value"];
            // Several values are joined into one text, "1, 2" for two results, but only the first
            // can be expanded.
            for (int i = 2; i <= n; ++i) text += ", " + Describe(L, top + i, "")["value"].get<std::string>();
            result = {{"result", text}, {"type", first["type"]}, {"variablesReference", first["variablesReference"]}};
        }
        lua_settop(L, top);
        Respond(request, result);
    } catch (const std::runtime_error& e) {
        lua_settop(L, top);
        Fail(request, e.what());
    }
}

void Debugger::SetVariable(const json& request) {
    const json& args = request.at("arguments");
    const int id = args.at("variablesReference").get<int>();
    const std::string name = args.at("name").get<std::string>();
    const std::string value = args.at("value").get<std::string>();
    if (id < 1 || id > static_cast<int>(vars_.size())) return Fail(request, "no such variables (the game went on)");
    const VarRef ref = vars_[id - 1];
    if (!ref.L) return Fail(request, "no such variables (their script environment closed)");
    lua_State* L = ref.L;
    const int top = lua_gettop(L);
    // The new value is an expression and needs a place to be evaluated in: the frame the variable
    // belongs to, or for globals and table entries the first frame of the stop. Between frames
    // there is none.
    const std::optional<int> level = ref.kind == VarKind::Locals || ref.kind == VarKind::Upvalues
                                         ? std::optional<int>(ref.level)
                                     : stop_ && !stop_->frames.empty() ? std::optional<int>(stop_->frames.front().level)
                                                                       : std::nullopt;
    try {
        const int n = RunInFrame(L, level, value);
        // A text that gives no value sets nil, and of several values the first is used, so exactly
        // one lies at top + 1.
        if (n == 0) lua_pushnil(L);
        lua_settop(L, top + 1);
        const int v = top + 1;
        bool done = false;
        lua_Debug ar;
        if (ref.kind == VarKind::Locals && lua_getstack(L, ref.level, &ar)) {
            int index = 0;
            for (int k = 1;; ++k) {
                const char* local = lua_getlocal(L, &ar, k);
                if (!local) break;
                lua_pop(L, 1);
                // No break: the last match is the innermost local, the one listed under the plain
                // name. A name marked as shadowed matches no local and is refused below.
                if (name == local) index = k;
            }
            if (index) {
                lua_pushvalue(L, v);
                done = lua_setlocal(L, &ar, index) != nullptr;
                if (!done) lua_pop(L, 1);
            }
        } else if (ref.kind == VarKind::Upvalues && lua_getstack(L, ref.level, &ar) && lua_getinfo(L, "f", &ar)) {
            const int fn = lua_gettop(L);
            for (int k = 1;; ++k) {
                const char* up = lua_getupvalue(L, fn, k);
                if (!up) break;
                lua_pop(L, 1);
                if (name != up) continue;
                lua_pushvalue(L, v);
                done = lua_setupvalue(L, fn, k) != nullptr;
                if (!done) lua_pop(L, 1);
                // Upvalue names are taken at their first match.
                break;
            }
        } else if (ref.kind == VarKind::Globals || ref.kind == VarKind::Value) {
            if (ref.kind == VarKind::Globals) {
                lua_pushglobaltable(L);
            } else {
                Env* env = EnvOf(L);
                auto it = valueTables_.find(env ? env->L : L);
                if (it == valueTables_.end()) throw std::runtime_error("the value is gone");
                lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
                lua_rawgeti(L, -1, ref.slot);
            }
            const int container = lua_gettop(L);
            if (lua_type(L, container) == LUA_TTABLE) {
                // "[3]" names an integer key, anything else the text key.
                long long key = 0;
                const bool numeric =
                    name.size() > 2 && name.front() == '[' && name.back() == ']' &&
                    std::from_chars(name.data() + 1, name.data() + name.size() - 1, key).ec == std::errc();
                if (numeric) lua_pushinteger(L, key);
                else lua_pushstring(L, name.c_str());
                lua_pushvalue(L, v);
                // Raw, so a __newindex or a strict-globals check does not run. Setting nil removes
                // the entry.
                lua_rawset(L, container);
                done = true;
            }
        }
        if (!done) throw std::runtime_error("'" + name + "' cannot be set here");
        // Described anew instead of echoing the client's text, so an expression shows its result,
        // and a table gets a reference of its own.
        json described = Describe(L, v, name);
        lua_settop(L, top);
        Respond(request, {{"value", described["value"]},
                          {"type", described["type"]},
                          {"variablesReference", described["variablesReference"]}});
    } catch (const std::runtime_error& e) {
        lua_settop(L, top);
        Fail(request, e.what());
    }
}

// ---- environments ----------------------------------------------------------

void Debugger::EnvOpened(script::LuaEnv& env) {
    Env e{nextEnvId_++, env.name(), &env, env.state()};
    envs_.push_back(e);
    {
        // Interrupt walks states_ on the io thread; envs_ is not locked, as the io thread does not
        // touch it.
        std::lock_guard lock(statesMutex_);
        states_.push_back(e.L);
    }
    if (breakOnAll_) InstallErrorWrappers(e.L, true);
    if (Wanted()) lua_sethook(e.L, Hook, step_ != Step::None || pausePending_ ? kInside : kWatch, 0);
    if (connected_) SendEvent("thread", {{"reason", "started"}, {"threadId", e.id}});
}

void Debugger::EnvClosing(script::LuaEnv& env) {
    for (auto it = envs_.begin(); it != envs_.end(); ++it) {
        if (it->env != &env) continue;
        lua_State* L = it->L;
        const int id = it->id;
        {
            // Comes first: once the state is out of the list, a pause request can no longer set a
            // hook on it.
            std::lock_guard lock(statesMutex_);
            std::erase(states_, L);
        }
        lua_sethook(L, nullptr, 0, 0);
        if (auto slot = valueTables_.find(L); slot != valueTables_.end()) {
            // Unreferenced and forgotten here, because ClearValues would otherwise reach into a
            // closed state later.
            luaL_unref(L, LUA_REGISTRYINDEX, slot->second);
            valueTables_.erase(slot);
        }
        // References into the closing state stay numbered but lead nowhere.
        for (VarRef& ref : vars_)
            if (ref.L && script::LuaEnv::FromState(ref.L) == &env) ref = VarRef{VarKind::Value, nullptr, 0, 0};
        envs_.erase(it);
        sources_.clear();  // chunk names of the closing state are freed with it
        if (connected_) SendEvent("thread", {{"reason", "exited"}, {"threadId", id}});
        // The erase has made the iterator invalid, so the loop must not go on.
        return;
    }
}

}  // namespace debugger
