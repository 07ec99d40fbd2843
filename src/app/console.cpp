/*
 * Runs typed lines as Lua between a reader thread and the main thread. The reader appends to a
 * queue guarded by a mutex; RunConsoleLines swaps that queue out, installs the Lua helpers in the
 * environment if they are absent, and hands each line to __console_run. The first result of that
 * call decides whether the text is logged as finished or kept and joined with the next line.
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

struct Input {
    std::mutex mutex;
    std::deque<std::string> lines;
};

Input& Shared() {
    static Input* input = new Input();  // the reader may outlive static destruction
    return *input;
}

// The helpers, written against what any script can reach, plus the scene.
// __console_run(text) answers "ok" and the results as one text, "more" when
// the text is a statement cut short (a multi-line entry goes on), or "error"
// and the message.
const char* kHelpers = R"lua(
local function show(value, depth, seen)
    local kind = type(value)
    if kind == "string" then return depth > 0 and string.format("%q", value) or value end
    if kind ~= "table" or getmetatable(value) and getmetatable(value).__tostring then return tostring(value) end
    if seen[value] or depth >= 3 then return "{...}" end
    seen[value] = true
    local parts, count = {}, 0
    for i = 1, #value do
        count = count + 1
        if count > 20 then break end
        parts[#parts + 1] = show(value[i], depth + 1, seen)
    end
    local keys = {}
    for k in pairs(value) do
        if not (math.type(k) == "integer" and k >= 1 and k <= #value) then keys[#keys + 1] = k end
    end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do
        count = count + 1
        if count > 20 then break end
        local name = type(k) == "string" and k:match("^[%a_][%w_]*$") and k or "[" .. show(k, depth + 1, seen) .. "]"
        parts[#parts + 1] = name .. " = " .. show(value[k], depth + 1, seen)
    end
    if count > 20 then parts[#parts + 1] = "..." end
    seen[value] = nil
    return "{" .. table.concat(parts, ", ") .. "}"
end
function __console_run(text)
    local f = load("return " .. text, "=stdin")
    if not f then
        local err
        f, err = load(text, "=stdin")
        if not f then
            if err:sub(-5) == "<eof>" then return "more" end
            return "error", err
        end
    end
    local results = table.pack(pcall(f))
    if not results[1] then return "error", tostring(results[2]) end
    if results.n == 1 then return "ok", "(no value)" end
    local parts = {}
    for i = 2, results.n do parts[#parts + 1] = show(results[i], 0, {}) end
    return "ok", table.concat(parts, ", ")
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
)lua";

// The lines of an entry that is not complete yet.
std::string& Pending() {
    // Used only from RunConsoleLines, so it needs no lock. It lives on between calls, which lets
    // one entry spread over many frames.
    static std::string pending;
    return pending;
}

}  // namespace

void StartConsoleInput() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::thread([] {
            std::string line;
            // The wait for input happens before the lock is taken, so a slow typist never holds up
            // the main thread. At the end of input the thread finishes, and lines already queued
            // still run.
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
        // Taking the whole queue at once keeps the lock short: the Lua below runs without it, and
        // lines that arrive meanwhile wait for the next call.
        lines.swap(Shared().lines);
    }
    if (lines.empty()) return;
    // The environment itself is asked, not a flag on this side, so a newly made environment gets
    // its helpers too. rawget keeps a metatable on _G out of the test.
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
        std::string& pending = Pending();
        // A blank line is dropped only between entries. Inside an open entry it is kept, since it
        // may be part of a long string.
        if (pending.empty() && line.find_first_not_of(" \t\r") == std::string::npos) continue;
        engine::LogInfo((pending.empty() ? "console> " : "console>> ") + line);
        // For example, "for i = 1, 2 do" answers "more" and stays here with a newline added;
        // "print(i)" does the same; "end" completes the loop, and all three lines run as one
        // chunk.
        pending += line;
        try {
            // Passing the text through a global spares quoting it into Lua source.
            env.SetGlobal("__console_line", pending);
            const auto answer = env.DoString("return __console_run(__console_line)", "console");
            const std::string kind = answer.at(0).As<std::string>();
            // This must come before the second result is read, because "more" is returned alone.
            // The continue also skips the clear at the end of the loop.
            if (kind == "more") {
                pending += "\n";
                continue;
            }
            const std::string text = answer.at(1).As<std::string>();
            if (kind == "ok") engine::LogInfo("console= " + text);
            else engine::LogWarning("console! " + text);
        } catch (const std::exception& e) {
            engine::LogWarning(std::string("console! ") + e.what());
        }
        // Reached after success, a Lua error or an exception, so a failed entry never leaks into
        // the next one.
        pending.clear();
    }
}

}  // namespace app
