// The script author's debugger: a Debug Adapter Protocol server in the host.
// An editor attaches over TCP, sets breakpoints in the author's files, and
// steps through, inspects and changes the scripts of every stage (one DAP
// thread per script environment). While it is stopped the game's frames stop
// with it, the clock included; the host's other threads go on with their I/O.
//
// Cost: with no client, nothing is installed in the Lua states. With one, a
// call and return hook runs only while there are breakpoints (and line events
// only inside functions that hold one), or while stepping or pausing. A pause
// request puts a count hook on the main states until a hook has seen it, so a
// script that never returns to the frame loop can be paused.
// Coroutines get the hook when they are made, and again whenever they are
// resumed (a call hook that sees coroutine.resume or a wrapped coroutine, or
// the host resuming one), so one made before the client attached is stopped
// in too.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/behaviour.h"
#include "engine/log.h"
#include "script/bridge/env_observer.h"

struct lua_State;
struct lua_Debug;

namespace debugger {

class DapServer;
class HostClock;
struct Incoming;

struct DebuggerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: a free port (tests)
    // The folder the code archive was packed from: stack frames name its
    // files, and breakpoints given under it match their modules exactly.
    std::filesystem::path sourceRoot;
    // Held while the game is stopped; may be null.
    HostClock* clock = nullptr;
    // Turns true when the run is to end (a stop signal): a stop lets go then.
    std::function<bool()> interrupted;
    // A client's disconnect with terminateDebuggee asks for this.
    std::function<void()> requestQuit;
};

class Debugger final : public script::EnvObserver {
public:
    // Listens at once; throws std::runtime_error when the address cannot be had.
    explicit Debugger(DebuggerOptions options);
    ~Debugger() override;
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    std::uint16_t port() const;

    // Main thread, between frames: answers what the client asked.
    void Poll();
    // Answers the client until it has sent configurationDone, or
    // `interrupted` turns true (--debug-wait).
    void WaitForConfiguration();
    // The run ended with this exit status: the client hears "exited" and
    // "terminated", and is let go.
    void Finish(int exitStatus);

    void EnvOpened(script::LuaEnv& env) override;
    void EnvClosing(script::LuaEnv& env) override;
    void ErrorReachingHost(lua_State* L) override;
    void ThreadResuming(lua_State* co) override;

    // The hook's and the error handlers' way in (main thread).
    void OnHook(lua_State* L, lua_Debug* ar);
    void OnCaughtError(lua_State* L);
    bool Wanted() const;

private:
    struct Breakpoint {
        int id = 0;
        int line = 0;
        std::string condition, hitCondition, logMessage;
        int hits = 0;
        bool verified = false;
    };
    struct File {
        std::string path;  // as the client gave it
        nlohmann::json source;
        std::vector<Breakpoint> breakpoints;
    };
    struct Env {
        int id = 0;
        std::string name;
        script::LuaEnv* env = nullptr;
        lua_State* L = nullptr;
    };
    struct SourceInfo {
        std::string source;                // the chunk name, '@' first
        std::string rel;                   // Game/Screen.lua, or empty for a chunk of no file
        std::vector<int> files;            // indexes into files_
        int firstLine = 0, lastLine = -1;  // the breakpoints' lines, when files is not empty
    };
    enum class Step { None, In, Over, Out };
    enum class VarKind { Locals, Upvalues, Globals, Value };
    struct VarRef {
        VarKind kind = VarKind::Value;
        lua_State* L = nullptr;
        int level = 0;  // Locals, Upvalues: the frame's level in L
        int slot = 0;   // Value: its index in the value table
    };
    struct Frame {
        int level = 0;
    };
    struct Stop {
        lua_State* L = nullptr;
        int envId = 0;
        std::string reason, text;
        std::vector<Frame> frames;
    };

    void Handle(Incoming& incoming);
    void HandleRequest(const nlohmann::json& request);
    void Respond(const nlohmann::json& request, nlohmann::json body = nlohmann::json::object());
    void Fail(const nlohmann::json& request, const std::string& message);
    void SendEvent(const std::string& event, nlohmann::json body = nlohmann::json::object());
    void Detach(const std::string& why, bool ending = false);

    void SetBreakpoints(const nlohmann::json& request);
    void SetExceptionBreakpoints(const nlohmann::json& request);
    void StackTrace(const nlohmann::json& request);
    void Scopes(const nlohmann::json& request);
    void Variables(const nlohmann::json& request);
    void SetVariable(const nlohmann::json& request);
    void Evaluate(const nlohmann::json& request);
    void Resume(const nlohmann::json& request, Step step);

    // Hooks.
    void Interrupt();  // the io thread, on a pause request
    void OnCount(lua_State* L);
    void UpdateHooks();
    void SetMask(lua_State* L, int mask);
    bool FunctionHasBreakpoint(lua_State* L, lua_Debug* ar, bool entering = false);
    void HookThread(lua_State* co);
    void InstallErrorWrappers(lua_State* L, bool on);
    const SourceInfo& Source(const char* source);
    bool HasBreakpointIn(const lua_Debug& ar);
    void ModuleRan(const SourceInfo& info);
    void OnLine(lua_State* L, lua_Debug* ar);
    bool BreakpointHits(lua_State* L, Breakpoint& bp, const SourceInfo& info);
    void StopHere(lua_State* L, int firstLevel, const std::string& reason, const std::string& text,
                  std::vector<int> hitIds = {});
    int Depth(lua_State* L);
    void ScanLoadedModules(lua_State* L);
    bool PathMatches(const std::string& clientPath, const std::string& rel) const;
    nlohmann::json SourceJson(const std::string& rel);
    void SourceText(const nlohmann::json& request);
    std::string RelativeSource(const char* source) const;

    // Values.
    Env* EnvOf(lua_State* L);
    int Keep(lua_State* L, int index);  // a variablesReference for the value, 0 when it has no children
    nlohmann::json Describe(lua_State* L, int index, const std::string& name);
    std::vector<nlohmann::json> Children(const VarRef& ref);
    // Runs `code` (an expression, else a statement) with the names of frame
    // `level` of L visible and writable; leaves its results on the stack and
    // returns their count, or throws std::runtime_error with the script's message.
    int RunInFrame(lua_State* L, std::optional<int> level, const std::string& code);
    std::string Interpolate(lua_State* L, const std::string& message);
    void ClearValues();

    DebuggerOptions options_;
    std::unique_ptr<DapServer> server_;
    engine::LogSinkId sink_ = 0;
    std::atomic<int> seq_{1};
    std::atomic<bool> connected_{false};
    bool attached_ = false;    // initialize seen
    bool configured_ = false;  // configurationDone seen
    bool breakOnAll_ = false, breakOnUncaught_ = false;
    bool pausePending_ = false;
    bool pauseEarly_ = false;             // the count hook began a pause before its request was handled
    std::atomic<bool> interrupt_{false};  // a pause request arrived and no hook has looked yet
    std::mutex statesMutex_;
    std::vector<lua_State*> states_;  // the environments' main states, for the io thread
    bool busy_ = false;               // in a stop or an evaluation: the hook stands aside
    Step step_ = Step::None;
    lua_State* stepL_ = nullptr;
    int stepDepth_ = 0;
    bool resume_ = false;
    int nextBreakpointId_ = 1;
    int nextEnvId_ = 1;
    std::vector<File> files_;
    std::vector<Env> envs_;
    std::unordered_map<const char*, SourceInfo> sources_;
    std::set<std::string> loaded_;  // modules that ran, as Game/Screen.lua
    std::optional<Stop> stop_;
    std::vector<VarRef> vars_;
    std::map<lua_State*, int> valueTables_;  // per main state: registry slot of the kept values
    std::vector<std::string> sourceRefs_;    // sourceReference - 1 -> module path
};

// Answers the debugger's client between frames. Put on an object that
// survives scene loads, first in the frame.
class DebuggerPump : public engine::Behaviour {
public:
    Debugger* debugger = nullptr;
    void Update() override {
        if (debugger) debugger->Poll();
    }
};

}  // namespace debugger
