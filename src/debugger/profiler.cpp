// Time is charged between hook events: what passed since the last event
// belongs to the function on top of the thread that had it, unless that
// thread's stack was empty (the time was the host's, between calls into the
// scripts). A Lua error unwinds frames without their return events, so each
// event first drops the frames above the one it belongs to (matched by their
// call records, which stay put while a function runs).
#include "debugger/profiler.h"

#include <lua.hpp>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "script/bridge/host_function_name.h"
#include "script/bridge/lua_env.h"

namespace debugger {

namespace {

// Turns Lua call and return events into one call tree per environment, then sums those trees into
// per-function times or writes them out as weighted stacks. Opening an environment creates its
// tree and sets the hook. Each event then charges the elapsed time, finds the environment's tree,
// trims the thread's stack of active calls and moves it up or down that tree. Nodes, frames and
// profiles refer to one another by index into vectors that only grow, so a closed environment's
// results stay readable. The reports use nothing but these vectors and can be made after the
// environments are gone.
Profiler* g_profiler = nullptr;

// Lua threads inherit the hook of the thread that creates them, while teardown clears it on an
// environment's main state only. A coroutine that still carries the hook once no profiler exists
// therefore removes it at its next event.
void Hook(lua_State* L, lua_Debug* ar) {
    if (g_profiler) g_profiler->OnHook(L, ar);
    else lua_sethook(L, nullptr, 0, 0);
}

constexpr int kMask = LUA_MASKCALL | LUA_MASKRET;

// Maps a chunk name to a relative path: "@Game.Screen" gives "Game/Screen.lua". A name already
// ending in ".lua" is returned before the replacement, which would turn the extension's dot into a
// slash too. Chunks not named with a leading '@' give an empty string.
std::string ModulePath(const char* source) {
    if (!source || source[0] != '@') return {};
    std::string name = source + 1;
    if (name.ends_with(".lua")) return name;
    std::replace(name.begin(), name.end(), '.', '/');
    return name + ".lua";
}

}  // namespace

Profiler::Profiler(std::filesystem::path sourceRoot) : sourceRoot_(std::move(sourceRoot)) {
    g_profiler = this;
    script::AddEnvObserver(this);
}

Profiler::~Profiler() {
    script::RemoveEnvObserver(this);
    // The key can be null, because ProfileOf files states without an environment under it; there
    // is no state to unhook then.
    for (auto& [env, index] : open_)
        if (lua_State* L = env ? const_cast<script::LuaEnv*>(env)->state() : nullptr) lua_sethook(L, nullptr, 0, 0);
    if (g_profiler == this) g_profiler = nullptr;
}

double Profiler::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void Profiler::EnvOpened(script::LuaEnv& env) {
    Profile profile;
    profile.name = env.name();
    // The root has to exist before the first event, as calls with no recorded caller hang from
    // node 0.
    profile.nodes.push_back({});
    profile.start = profile.end = Now();
    profiles_.push_back(std::move(profile));
    open_[&env] = static_cast<int>(profiles_.size()) - 1;
    lua_sethook(env.state(), Hook, kMask, 0);
}

void Profiler::EnvClosing(script::LuaEnv& env) {
    auto it = open_.find(&env);
    if (it == open_.end()) return;
    profiles_[it->second].end = Now();
    lua_sethook(env.state(), nullptr, 0, 0);
    std::erase_if(stacks_, [&](const auto& entry) { return script::LuaEnv::FromState(entry.first) == &env; });
    // Forgetting the last thread keeps the next event from charging time to a state that is gone,
    // or to a new one at the same address.
    if (last_ && script::LuaEnv::FromState(last_) == &env) last_ = nullptr;
    if (lastProfile_ == it->second) lastProfile_ = -1;
    open_.erase(it);
    // Host functions are known by addresses that a later state may reuse.
    std::erase_if(frameIndex_, [](const auto& entry) { return entry.first.line == -1; });
}

// The reference points into profiles_, so the next profile added may invalidate it. All states
// without an environment share the profile under the null key.
Profiler::Profile& Profiler::ProfileOf(lua_State* L) {
    if (L == last_ && lastProfile_ >= 0) return profiles_[lastProfile_];
    const script::LuaEnv* env = script::LuaEnv::FromState(L);
    auto it = open_.find(env);
    if (it == open_.end()) {  // a state of no environment we know: a profile of its own
        Profile profile;
        profile.name = env ? env->name() : "lua";
        profile.nodes.push_back({});
        profile.start = Now();
        profiles_.push_back(std::move(profile));
        it = open_.emplace(env, static_cast<int>(profiles_.size()) - 1).first;
    }
    return profiles_[it->second];
}

// Returns the index in frames_ for the function of this event, adding a frame at first sight. The
// key is made of addresses and a line, so a lookup hashes no text. The Lua stack is left as it was
// found.
int Profiler::FrameOf(lua_State* L, lua_Debug* ar) {
    lua_getinfo(L, "S", ar);
    const bool host = *ar->what == 'C';
    FrameKey key{ar->source, nullptr, ar->linedefined};
    std::string hostName;
    if (host) {
        // A bound member is one C function per signature with its overload
        // set as upvalue: the pair names it, whoever calls it.
        lua_getinfo(L, "nf", ar);
        const void* set = nullptr;
        if (lua_getupvalue(L, -1, 1)) {
            if (lua_type(L, -1) == LUA_TLIGHTUSERDATA) set = lua_touserdata(L, -1);
            lua_pop(L, 1);
        }
        key = {reinterpret_cast<const void*>(lua_tocfunction(L, -1)), set ? set : ar->name, -1};
        if (set) {  // a set lives as long as its state, whose closing forgets these keys
            auto it = frameIndex_.find(key);
            if (it != frameIndex_.end()) {
                lua_pop(L, 1);
                return it->second;
            }
        }
        hostName = script::HostFunctionName(L, -1);
        if (hostName.empty()) hostName = ar->name ? ar->name : "?";
        lua_pop(L, 1);
    }
    const char* text = host ? hostName.c_str() : ar->source;
    auto it = frameIndex_.find(key);
    // The text comparison catches an address reused for another string. A new frame is then
    // appended and the key redirected to it, while tree nodes made earlier keep the old index and
    // its name.
    if (it != frameIndex_.end() && frames_[it->second].key == text) return it->second;
    // New, or an address that now holds another chunk name.
    Frame frame;
    frame.key = text;
    frame.host = host;
    if (host) {
        frame.name = hostName + " [host]";
        frame.file = "[host]";
    } else {
        // The call name is asked for only when the frame is created, so a function reached under
        // several names keeps the first one seen.
        lua_getinfo(L, "n", ar);
        const std::string rel = ModulePath(ar->source);
        frame.file =
            rel.empty() ? ar->short_src : (sourceRoot_.empty() ? rel : (sourceRoot_ / rel).lexically_normal().string());
        frame.line = ar->linedefined;
        if (*ar->what == 'm') frame.name = "(main chunk) " + (rel.empty() ? std::string(ar->short_src) : rel);
        else if (ar->name) frame.name = ar->name;
        else frame.name = fmt::format("function <{}:{}>", rel.empty() ? ar->short_src : rel, ar->linedefined);
    }
    frames_.push_back(std::move(frame));
    const int index = static_cast<int>(frames_.size()) - 1;
    frameIndex_[key] = index;
    return index;
}

void Profiler::OnHook(lua_State* L, lua_Debug* ar) {
    const double now = Now();
    // The time since the last event was the last thread's top function's.
    if (last_ && lastProfile_ >= 0) {
        auto& stack = stacks_[last_];
        // This has to come before the stacks are changed below, while the top entry is still the
        // function that was running.
        if (!stack.empty()) profiles_[lastProfile_].nodes[stack.back().node].self += now - lastTime_;
    }
    Profile& profile = ProfileOf(L);
    // Set only after ProfileOf, whose shortcut compares against the previous thread; set earlier,
    // it would hand back that thread's profile for this one.
    last_ = L;
    lastProfile_ = static_cast<int>(&profile - profiles_.data());
    auto& stack = stacks_[L];
    const CallInfo* ci = ar->i_ci;
    switch (ar->event) {
        case LUA_HOOKCALL:
        case LUA_HOOKTAILCALL: {
            if (ar->event == LUA_HOOKTAILCALL) {
                // The called function takes the caller's record.
                while (!stack.empty() && stack.back().ci != ci) stack.pop_back();
                // Drops the replaced caller as well, so the new function becomes its sibling: if A
                // calls B and B tail-calls C, C is filed under A.
                if (!stack.empty()) stack.pop_back();
            } else {
                lua_Debug caller;
                // Level 1 is the caller of the function being entered. With no caller, or one that
                // was never recorded, the whole stack is dropped and the call hangs from the root.
                const CallInfo* parent = lua_getstack(L, 1, &caller) ? caller.i_ci : nullptr;
                while (!stack.empty() && stack.back().ci != parent) stack.pop_back();
            }
            const int frame = FrameOf(L, ar);
            const int parentNode = stack.empty() ? 0 : stack.back().node;
            auto& children = profile.nodes[parentNode].children;
            int node;
            if (auto child = children.find(frame); child != children.end()) {
                node = child->second;
            } else {
                // A child always gets a larger index than its parent, which Functions relies on to
                // sum in a single backward pass.
                node = static_cast<int>(profile.nodes.size());
                profile.nodes[parentNode].children.emplace(frame, node);
                Node fresh;
                fresh.frame = frame;
                fresh.parent = parentNode;
                // Growing the vector may move every node, so `children` must not be used after
                // this; the code below goes by index.
                profile.nodes.push_back(std::move(fresh));
            }
            ++profile.nodes[node].calls;
            stack.push_back({node, ci});
            break;
        }
        case LUA_HOOKRET: {
            // Searches from the top, then cuts the returning call and all above it. With A, B, C
            // on the stack and B returning, the distance to the end is 2, so the stack shrinks to
            // 1 entry, A.
            auto found = std::find_if(stack.rbegin(), stack.rend(), [&](const Active& a) { return a.ci == ci; });
            if (found == stack.rend()) stack.clear();
            else stack.resize(static_cast<std::size_t>(stack.rend() - found) - 1);
            break;
        }
        default:
            break;
    }
    profile.end = now;
    lastTime_ = Now();  // the hook's own work is charged to nobody
}

std::vector<Profiler::FunctionTime> Profiler::Functions() const {
    std::vector<FunctionTime> out(frames_.size());
    for (std::size_t i = 0; i < frames_.size(); ++i) out[i].name = frames_[i].name;
    for (const Profile& profile : profiles_) {
        // Inclusive times, children before parents (a child's index is larger).
        std::vector<double> inclusive(profile.nodes.size(), 0);
        // Runs from the last node down to 1, leaving out the root. If A has 2 s of its own and its
        // callee B has 3 s, B passes up its 3 and A ends with 5.
        for (std::size_t i = profile.nodes.size(); i-- > 1;) {
            inclusive[i] += profile.nodes[i].self;
            if (profile.nodes[i].parent > 0) inclusive[profile.nodes[i].parent] += inclusive[i];
        }
        for (std::size_t i = 1; i < profile.nodes.size(); ++i) {
            const Node& node = profile.nodes[i];
            FunctionTime& f = out[node.frame];
            f.selfSeconds += node.self;
            f.calls += node.calls;
            // A recursive call's time is already in its outer call's.
            bool outer = true;
            // Looks for the same function further up. For A (1 s) calling B (2 s) calling A again
            // (4 s), only the outer A counts, giving a total of 7 s rather than 11.
            for (int up = node.parent; up > 0; up = profile.nodes[up].parent)
                if (profile.nodes[up].frame == node.frame) {
                    outer = false;
                    break;
                }
            if (outer) f.totalSeconds += inclusive[i];
        }
    }
    // Sorting comes last, since until here a position in `out` is the frame index the nodes refer
    // to.
    std::sort(out.begin(), out.end(),
              [](const FunctionTime& a, const FunctionTime& b) { return a.selfSeconds > b.selfSeconds; });
    return out;
}

bool Profiler::Write(const std::filesystem::path& file, std::string* error) const {
    using nlohmann::json;
    json frames = json::array();
    for (const Frame& f : frames_) {
        json frame = {{"name", f.name}, {"file", f.file}};
        if (!f.host) frame["line"] = f.line;
        frames.push_back(frame);
    }
    json profiles = json::array();
    for (const Profile& profile : profiles_) {
        json samples = json::array(), weights = json::array();
        double total = 0;
        for (std::size_t i = 1; i < profile.nodes.size(); ++i) {
            // A node without time of its own needs no sample; it still appears in the stacks of
            // its descendants.
            if (profile.nodes[i].self <= 0) continue;
            std::vector<int> stack;
            for (int n = static_cast<int>(i); n > 0; n = profile.nodes[n].parent)
                stack.push_back(profile.nodes[n].frame);
            // The walk goes from the innermost call outwards, while a speedscope sample lists the
            // outermost frame first.
            std::reverse(stack.begin(), stack.end());
            samples.push_back(stack);
            const double ms = profile.nodes[i].self * 1000.0;
            weights.push_back(ms);
            total += ms;
        }
        profiles.push_back({{"type", "sampled"},
                            {"name", "script stage \"" + profile.name + "\""},
                            {"unit", "milliseconds"},
                            {"startValue", 0},
                            {"endValue", total},
                            {"samples", samples},
                            {"weights", weights}});
    }
    json document = {{"$schema", "https://www.speedscope.app/file-format-schema.json"},
                     {"shared", {{"frames", frames}}},
                     {"profiles", profiles},
                     {"name", "virelune scripts"},
                     {"activeProfileIndex", profiles_.empty() ? 0 : static_cast<int>(profiles_.size()) - 1},
                     {"exporter", "virelune"}};
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out << document.dump(1) << "\n";
    if (!out) {
        if (error) *error = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace debugger
