/*
 * Runs typed Lua lines in the game's main script environment and logs their results. A detached
 * reader thread only appends lines to a locked queue; RunConsoleLines takes the whole queue and
 * does all the Lua work on its caller's thread, so the reader never touches the interpreter. Until
 * the environment is ready the queue is left alone, and lines wait there in order.
 */
#include "app/console.h"

#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "host/app.h"
#include "host/lua_main.h"
#include "script/script_failure.h"

namespace app {

namespace {

// The mutex guards lines, the only data the two threads share.
struct Input {
    std::mutex mutex;
    std::deque<std::string> lines;
};

Input& Shared() {
    static Input* input = new Input();  // the reader may outlive static destruction
    return *input;
}

// The helpers, written against what any script can reach, plus the scene.
const char* kHelpers = R"(
function __console_run(line)
    local f = load("return " .. line, "=console") or assert(load(line, "=console"))
    return f()
end
function globals()
    local names = {}
    for k, v in pairs(_G) do names[#names + 1] = tostring(k) .. ":" .. type(v) end
    table.sort(names)
    return table.concat(names, " ")
end
function types()
    local ok, pb = pcall(require, "protobuf.c")
    if not ok then return "no protobuf module" end
    local list = pb.types()
    table.sort(list)
    return #list .. " type(s): " .. table.concat(list, " ")
end
)";

// Joins all returned values with commas, so typing 1, "a" logs 1, a. Tables, functions and other
// types show only their type name.
std::string Describe(const std::vector<script::LuaRef>& results) {
    if (results.empty()) return "(no value)";
    std::string text;
    for (const auto& r : results) {
        if (!text.empty()) text += ", ";
        switch (r.type()) {
            case LUA_TNIL:
                text += "nil";
                break;
            case LUA_TBOOLEAN:
                text += r.As<bool>() ? "true" : "false";
                break;
            case LUA_TNUMBER:
            case LUA_TSTRING:
                text += r.As<std::string>();
                break;
            default:
                text += lua_typename(r.state(), r.type());
                break;
        }
    }
    return text;
}

}  // namespace

void StartConsoleInput() {
    static std::once_flag once;
    // Repeated calls must not start a second reader, which would compete for the same input.
    std::call_once(once, [] {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(Shared().mutex);
                Shared().lines.push_back(line);
            }
        }).detach();
    });
}

void RunConsoleLines() {
    App* app = App::Instance();
    // The main script has run once MainValue is known.
    if (!app || !app->luaMainValue || !app->luaMain || !app->luaMain->luaenv || app->luaMain->luaenv->disposed())
        return;
    script::LuaEnv& env = *app->luaMain->luaenv;
    std::deque<std::string> lines;
    {
        std::lock_guard lock(Shared().mutex);
        // Swapping empties the queue in one step, so the lock is not held while scripts run.
        lines.swap(Shared().lines);
    }
    if (lines.empty()) return;
    // Asking the environment itself, not a C++ flag, means a newly created one gets the helpers
    // too. rawget keeps a metatable on _G from interfering.
    if (!env.Eval<bool>("return rawget(_G, '__console_run') ~= nil")) {
        env.DoString(kHelpers, "console");
        env.SetGlobal("objects", Func<std::string>([] {
                          std::string names;
                          for (const auto& object : engine::Engine::Require().rootObjects())
                              if (object) names += (names.empty() ? "" : " ") + object->name();
                          return names;
                      }));
    }
    for (const auto& line : lines) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        engine::LogInfo("console> " + line);
        try {
            // Handing the line over as a global avoids quoting it inside Lua source.
            env.SetGlobal("__console_line", line);
            engine::LogInfo("console= " + Describe(env.DoString("return __console_run(__console_line)", "console")));
        } catch (const std::exception& e) {
            // A line that fails to compile or run is logged, and the remaining lines still run.
            engine::LogWarning(std::string("console! ") + e.what());
        }
    }
}

}  // namespace app
