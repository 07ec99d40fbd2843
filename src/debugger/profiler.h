// Where the script time went: every call of a Lua function or a host
// function in every script environment, timed from its call to its return
// and kept as a call tree per environment (a profile per stage). Written as
// speedscope JSON (https://www.speedscope.app opens it): each distinct stack
// once, weighted by its own time, so the file stays small however long the
// run.
//
// It uses the call and return hooks of every state, so it costs as much as a
// debugger stepping: the benchmark under bench/debugger/ says how much.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/bridge/env_observer.h"

struct lua_State;
struct lua_Debug;
struct CallInfo;

namespace debugger {

class Profiler final : public script::EnvObserver {
public:
    // `sourceRoot`: the folder the code archive was packed from, to name
    // files by; empty: the module paths (Game/Screen.lua).
    explicit Profiler(std::filesystem::path sourceRoot = {});
    ~Profiler() override;
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    void EnvOpened(script::LuaEnv& env) override;
    void EnvClosing(script::LuaEnv& env) override;

    // The speedscope file; false with `error` set when it cannot be written.
    bool Write(const std::filesystem::path& file, std::string* error) const;

    struct FunctionTime {
        std::string name;
        double selfSeconds = 0;
        double totalSeconds = 0;  // its own and its callees', each call once however deep it recurses
        std::uint64_t calls = 0;
    };
    // Every function seen, most self time first.
    std::vector<FunctionTime> Functions() const;

    void OnHook(lua_State* L, lua_Debug* ar);  // the hook's way in

private:
    struct Node {
        int frame = -1;  // -1: the root of an environment
        int parent = -1;
        std::unordered_map<int, int> children;  // frame -> node
        double self = 0;
        std::uint64_t calls = 0;
    };
    struct Profile {
        std::string name;
        std::vector<Node> nodes;  // nodes[0] is the root
        double start = 0, end = 0;
    };
    struct Active {
        int node;
        const CallInfo* ci;
    };
    struct FrameKey {
        const void* id;    // the chunk name's text (Lua) or the C function
        const void* name;  // host functions: the name's text they were called by
        int line;          // where a Lua function is defined; -1 for host functions
        bool operator==(const FrameKey&) const = default;
    };
    struct FrameKeyHash {
        std::size_t operator()(const FrameKey& k) const {
            return (std::hash<const void*>()(k.id) * 31 + std::hash<const void*>()(k.name)) * 31 +
                   std::hash<int>()(k.line);
        }
    };
    struct Frame {
        std::string name, file;
        std::string key;  // the chunk name or the host function's name, to tell a reused address
        int line = 0;
        bool host = false;
    };

    int FrameOf(lua_State* L, lua_Debug* ar);
    Profile& ProfileOf(lua_State* L);
    double Now() const;

    std::filesystem::path sourceRoot_;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::vector<Frame> frames_;
    std::unordered_map<FrameKey, int, FrameKeyHash> frameIndex_;
    std::vector<Profile> profiles_;              // closed ones too
    std::map<const script::LuaEnv*, int> open_;  // environment -> profile
    std::unordered_map<lua_State*, std::vector<Active>> stacks_;
    lua_State* last_ = nullptr;  // the thread of the last event
    int lastProfile_ = -1;
    double lastTime_ = 0;
};

}  // namespace debugger
