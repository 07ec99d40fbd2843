// The profiler: a deliberately hot function comes out on top, host calls are
// named, recursion and errors leave the tree consistent, and the file is the
// speedscope JSON a viewer opens. Frame statistics count what a frame
// allocated.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "bindings/all_bindings.h"
#include "debugger/frame_stats.h"
#include "debugger/host_clock.h"
#include "debugger/profiler.h"
#include "support/bare_lua_env.h"
#include "support/temp_dir.h"

namespace {

const char* kGame = R"(
local function hot()
    local s = 0
    for i = 1, 300000 do s = s + i % 7 end
    return s
end
local function cold() return 1 end
local function deep(n) if n == 0 then return cold() end return deep(n - 1) end
local function fails() error("caught") end
function frame()
    for i = 1, 50 do cold() end
    deep(20)
    pcall(fails)
    string.rep("x", 10)
    local s = hot()  -- not a tail call, which would take frame's place
    return s
end
)";

// Runs the script for five frames, then checks the same profile twice: as the list of functions,
// and as the JSON written to disk and parsed again.
TEST(Profiler, TheHotFunctionIsOnTopAndTheFileOpensInSpeedscope) {
    bindings::InstallAll();
    debugger::Profiler profiler;
    script::LuaEnv env(support::BareLuaEnv("main"));
    env.DoString(kGame, "@Game/Loop.lua");
    for (int i = 0; i < 5; ++i) env.DoString("frame()");

    const auto functions = profiler.Functions();
    ASSERT_FALSE(functions.empty());
    // frame's total includes hot's, so hot standing first means that the list is led by a
    // function's own time, not its total.
    EXPECT_EQ(functions.front().name, "hot");
    EXPECT_EQ(functions.front().calls, 5u);
    // A name not in the list gives a default record, so the test goes on to a failed comparison
    // instead of stopping at the lookup.
    auto find = [&](const std::string& name) {
        for (const auto& f : functions)
            if (f.name == name) return f;
        return debugger::Profiler::FunctionTime{};
    };
    // In each frame the loop calls cold 50 times and the bottom of deep calls it once more: 51,
    // over five frames 255.
    EXPECT_EQ(find("cold").calls, 5u * 51);
    // deep(20) down to deep(0) makes 21 calls a frame. They are tail calls, and each must still
    // count.
    EXPECT_EQ(find("deep").calls, 5u * 21);
    EXPECT_EQ(find("rep [host]").calls, 5u);
    EXPECT_EQ(find("function <Game/Loop.lua:9>").calls, 5u);  // called by pcall, it has no name
    // frame's total holds hot's, and a recursive function's total counts its outer calls only.
    EXPECT_GE(find("frame").totalSeconds, find("hot").totalSeconds);
    EXPECT_LE(find("deep").totalSeconds, find("frame").totalSeconds);

    support::TempDir dir;
    const auto file = dir.path() / "profile.json";
    std::string error;
    ASSERT_TRUE(profiler.Write(file, &error)) << error;
    std::ifstream in(file);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc["$schema"], "https://www.speedscope.app/file-format-schema.json");
    const auto& frames = doc["shared"]["frames"];
    ASSERT_EQ(doc["profiles"].size(), 1u);
    const auto& profile = doc["profiles"][0];
    EXPECT_EQ(profile["type"], "sampled");
    EXPECT_EQ(profile["name"], "script stage \"main\"");
    // The two arrays run in parallel: weights[i] is the time spent in the stack samples[i].
    ASSERT_EQ(profile["samples"].size(), profile["weights"].size());
    // The heaviest stack ends in hot, called from frame, in the file it was loaded as.
    std::size_t heaviest = 0;
    for (std::size_t i = 0; i < profile["weights"].size(); ++i)
        if (profile["weights"][i] > profile["weights"][heaviest]) heaviest = i;
    const auto& stack = profile["samples"][heaviest];
    // Guards the size() - 2 below, which would wrap round on a shorter stack. Stacks hold indexes
    // into the shared frames, outermost first, so back() is the running function.
    ASSERT_GE(stack.size(), 2u);
    EXPECT_EQ(frames[stack.back().get<int>()]["name"], "hot");
    EXPECT_EQ(frames[stack.back().get<int>()]["file"], "Game/Loop.lua");
    EXPECT_EQ(frames[stack[stack.size() - 2].get<int>()]["name"], "frame");
    double total = 0;
    for (const auto& w : profile["weights"]) total += w.get<double>();
    EXPECT_DOUBLE_EQ(profile["endValue"].get<double>(), total);
}

TEST(Profiler, NamesAHostCallByItsClassAndMember) {
    bindings::InstallAll();
    debugger::Profiler profiler;
    script::LuaEnv env;  // every registered class
    env.DoString("local H = CS.UnityHelper for i = 1, 3 do H.CombinePath('a', 'b') end", "@Game/Paths.lua");
    // Stays false both when the name is missing and when the count is not 3.
    bool found = false;
    for (const auto& f : profiler.Functions())
        if (f.name == "UnityHelper.CombinePath [host]") found = f.calls == 3;
    EXPECT_TRUE(found);
}

TEST(Profiler, EachStageIsAProfileOfItsOwn) {
    bindings::InstallAll();
    debugger::Profiler profiler;
    {
        // This state closes before the next one opens and long before Write, so its samples have
        // to outlive it.
        script::LuaEnv hotfix(support::BareLuaEnv("hotfix"));
        hotfix.DoString("local function f() return 1 end for i = 1, 10 do f() end", "@Hotfix/Main.lua");
    }
    script::LuaEnv main(support::BareLuaEnv("main"));
    main.DoString("local function g() return 2 end for i = 1, 10 do g() end", "@LuaMain.lua");
    support::TempDir dir;
    std::string error;
    ASSERT_TRUE(profiler.Write(dir.path() / "p.json", &error)) << error;
    std::ifstream in(dir.path() / "p.json");
    const auto doc = nlohmann::json::parse(in);
    ASSERT_EQ(doc["profiles"].size(), 2u);
    EXPECT_EQ(doc["profiles"][0]["name"], "script stage \"hotfix\"");
    EXPECT_EQ(doc["profiles"][1]["name"], "script stage \"main\"");
    // Indexes count from 0, so the viewer opens on main, the later stage.
    EXPECT_EQ(doc["activeProfileIndex"], 1);
}

TEST(FrameStats, CountsTheBytesEachFrameAllocated) {
    bindings::InstallAll();
    debugger::HostClock clock;
    debugger::FrameStats stats(clock);
    script::LuaEnv env(support::BareLuaEnv("main"));
    env.DoString("keep = {}");
    // Closes the setup off. EndOfFrame runs 21 times in all, yet 20 frames are expected, so this
    // first call only marks where counting begins.
    stats.EndOfFrame();
    for (int i = 0; i < 20; ++i) {
        // The table keeps each string alive, and the length grows from 100000 to 100019, so no two
        // are equal and every frame has to allocate anew.
        env.DoString("keep[#keep + 1] = string.rep('x', 100000 + #keep)");
        stats.EndOfFrame();
    }
    const auto s = stats.Summarize();
    EXPECT_EQ(s.frames, 20u);
    EXPECT_GE(s.bytesMedian, 100000.0);
    EXPECT_LT(s.bytesMedian, 400000.0);  // string.rep builds in a buffer first
    // Twenty strings of at least 100000 bytes make 2000000 at the least.
    EXPECT_GE(s.bytesTotal, 20u * 100000u);
    EXPECT_GT(s.medianMs, 0.0);
    EXPECT_LE(s.medianMs, s.p95Ms);
    EXPECT_LE(s.p95Ms, s.p99Ms);
    EXPECT_THAT(stats.Report(), ::testing::HasSubstr("frame stats: 20 frames; frame time median"));
}

}  // namespace
