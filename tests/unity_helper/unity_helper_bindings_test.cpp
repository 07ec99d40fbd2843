// UnityHelper as the scripts see it: CS.UnityHelper in a script environment.
#include "unity_helper/unity_helper_bindings.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"

#include "engine/web_request.h"
#include "engine/log.h"
#include "support/engine_steps.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>

using engine::LogLevel;

class UnityHelperBindings : public ::testing::Test {
protected:
    UnityHelperBindings() {
        script::RegisterUnityHelperBindings(registry);
        env = std::make_unique<script::LuaEnv>(script::LuaEnvOptions{.registry = &registry, .name = "test"});
        env->SetGlobal("dataDir", engine.dataDir());
    }
    template <typename T>
    T Eval(const std::string& code) {
        return env->Eval<T>(code);
    }

    support::HttpServer server;  // outlives the engine's connections
    support::TestEngine engine;
    script::Registry registry;
    std::unique_ptr<script::LuaEnv> env;
};

TEST_F(UnityHelperBindings, PathsAndFiles) {
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.CombinePath('a', 'b', 'c')"), "a/b/c");
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.CombinePath('a', '/b')"), "/b");
    EXPECT_TRUE(Eval<bool>("return CS.UnityHelper.CombinePath(nil) == nil"));
    EXPECT_THROW(Eval<std::string>("return CS.UnityHelper.CombinePath('a', nil)"), script::LuaError);
    EXPECT_THROW(Eval<std::string>("return CS.UnityHelper.CombinePath()"), script::LuaError);
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.persistentDataPath"), engine.dataDir());

    EXPECT_EQ(Eval<std::string>(R"(
        local U = CS.UnityHelper
        local p = U.CombinePath(dataDir, 'x', 'y.bin')
        U.WriteBytesToFile(p, 'a\0b')
        U.WriteStringToFile(U.CombinePath(dataDir, 'x', 't.txt'), 'text')
        assert(U.FileExist(p) and not U.FileExist(p .. '.missing'))
        return U.ReadBytesToFile(p))"),
              std::string("a\0b", 3));
    try {
        Eval<std::string>("return CS.UnityHelper.ReadBytesToFile(dataDir .. '/none')");
        FAIL() << "a missing file is a script error";
    } catch (const script::LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("none"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Eval<bool>(
        "CS.UnityHelper.DeleteDirectory(dataDir); return CS.UnityHelper.FileExist(dataDir .. '/x/t.txt') == false"));
    EXPECT_TRUE(std::filesystem::is_directory(engine.dataDir() + "/x"));
}

TEST_F(UnityHelperBindings, GeneralUtilities) {
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.MD5String('abc')"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.EncodeBase64('foob')"), "Zm9vYg==");
    EXPECT_TRUE(Eval<bool>("return CS.UnityHelper.GetFileMD5(dataDir .. '/missing') == nil"));
    EXPECT_TRUE(Eval<bool>("return CS.UnityHelper.RegexMatch('a\\nb', '^b', true)"));
    EXPECT_FALSE(Eval<bool>("return CS.UnityHelper.RegexMatch('a\\nb', '^b', false)"));
    EXPECT_FALSE(Eval<bool>("return CS.UnityHelper.RegexMatch(nil, 'x', false)"));
    EXPECT_FALSE(Eval<bool>("return CS.UnityHelper.RegexMatch('x', '(', false)"));
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.Version"), VIRELUNE_VERSION);
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.platform .. CS.UnityHelper.hotfix_language"), "androiden");
    EXPECT_TRUE(Eval<bool>("return CS.UnityHelper.NotUnZip"));
    EXPECT_TRUE(Eval<bool>("return math.type(CS.UnityHelper.CurrentUnixTime) == 'integer'"));
    EXPECT_TRUE(Eval<bool>("local id = CS.UnityHelper.GenerateId6w(); return id >= 0 and id <= 4294967295"));
    EXPECT_EQ(Eval<std::string>("return table.concat(CS.UnityHelper.ToStringArray({'a', 'b'}), ',')"), "a,b");
    EXPECT_EQ(Eval<std::string>("return CS.UnityHelper.ToDictionaryStringString({k = 'v'}).k"), "v");
    EXPECT_EQ(Eval<std::string>(R"(
        CS.UnityHelper.SetPlayerPrefsString('k', 'v1')
        return CS.UnityHelper.GetPlayerPrefsString('k') .. CS.UnityHelper.GetPlayerPrefsString('none'))"),
              "v1");
    env->DoString("CS.UnityHelper.LogWarning('careful')");
    EXPECT_TRUE(engine.log().Has(LogLevel::Warning, "careful"));
    EXPECT_THROW(env->DoString("CS.UnityHelper.ByteToString(nil)"), script::LuaError);
}

TEST_F(UnityHelperBindings, DownloadsAnswerTheirCallbacks) {
    server.Serve("/ok", "body");
    server.Serve("/gone", "x", 404);
    env->SetGlobal("okUrl", server.url("/ok"));
    env->SetGlobal("goneUrl", server.url("/gone"));
    env->DoString(R"(
        results = {}
        CS.UnityHelper.DownloadAndSaveAsync(okUrl, dataDir .. '/d/ok.txt',
            function(err) results.ok = (err == nil) and 'nil' or err end,
            function(url, percent) results.percent = percent end)
        CS.UnityHelper.DownloadAndSaveAsync(goneUrl, dataDir .. '/d/gone.txt',
            function(err) results.gone = err end, nil)
        CS.UnityHelper.DownloadFileAsync(okUrl, function(text) results.text = text end)
        CS.UnityHelper.LoadFileAsync(dataDir .. '/d/ok.txt', function(text) results.file = text end)
    )");
    auto done = [&] {
        return env->Eval<bool>(
            "return results.ok ~= nil and results.gone ~= nil and results.text ~= nil and results.file ~= nil");
    };
    // Paced frames: the file is flushed on a thread of its own, in real time.
    for (int i = 0; i < 20000 && !done(); ++i) {
        engine.StepFrames();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(done());
    EXPECT_EQ(Eval<std::string>("return results.ok"), "nil") << "success reaches the script as nil";
    EXPECT_EQ(Eval<std::string>("return results.gone"), "404 Not Found");
    EXPECT_EQ(Eval<std::string>("return results.text"), "body");
    EXPECT_EQ(support::ReadFile(engine.dataDir() + "/d/ok.txt"), "body");
}

TEST_F(UnityHelperBindings, LoadFileAsyncHandsBackAnUnsentRequest) {
    engine.dir().WriteFile("data/req.txt", "requested");
    env->DoString(R"(
        req = CS.UnityHelper.LoadFileAsync(dataDir .. '/req.txt')
        assert(not req.isDone)
        req:Send()
    )");
    engine.StepFrames(2);
    EXPECT_TRUE(Eval<bool>("return req.isDone and req.error == nil and req.responseCode == 200"));
    EXPECT_EQ(Eval<std::string>("return req.text"), "requested");
    EXPECT_EQ(Eval<std::string>("return req.url"), "file://" + engine.dataDir() + "/req.txt");
}

TEST_F(UnityHelperBindings, StartCoroutineStepsOncePerFrame) {
    env->DoString(R"(
        steps = {}
        CS.UnityHelper.StartCoroutine(function()
            steps[#steps + 1] = 'a'
            coroutine.yield()
            steps[#steps + 1] = 'b'
            coroutine.yield(0.5)
            steps[#steps + 1] = 'c'
            error('boom')
        end)
    )");
    EXPECT_EQ(Eval<std::string>("return table.concat(steps)"), "a") << "runs at once up to its first yield";
    engine.StepFrames(1, 0.1);
    EXPECT_EQ(Eval<std::string>("return table.concat(steps)"), "ab");
    engine.StepFrames(3, 0.1);
    EXPECT_EQ(Eval<std::string>("return table.concat(steps)"), "ab");
    engine.StepFrames(3, 0.1);
    EXPECT_EQ(Eval<std::string>("return table.concat(steps)"), "abc");
    EXPECT_TRUE(engine.log().Contains(LogLevel::Error, "boom"));
}

TEST_F(UnityHelperBindings, EndOfFrameActions) {
    env->DoString(
        "order = '' CS.UnityHelper.RunActionOnEndOfFrame(function() order = order .. 'e' end)"
        " CS.UnityHelper.RunActionOnNextStart(function() order = order .. 's' end)");
    engine.StepFrames(3);
    EXPECT_EQ(Eval<std::string>("return order"), "es");
}

TEST_F(UnityHelperBindings, ScriptsSetTheLimitsOfLaterWebRequests) {
    const engine::WebRequestLimits saved = engine::WebRequest::DefaultLimits();
    Eval<bool>("CS.UnityHelper.SetWebRequestTimeouts(5, 12.5) CS.UnityHelper.SetWebRequestBodyLimit(1000) return true");
    const engine::WebRequestLimits set = engine::WebRequest::DefaultLimits();
    engine::WebRequest::SetDefaultLimits(saved);
    EXPECT_EQ(set.connectTimeout, 5.0);
    EXPECT_EQ(set.stallTimeout, 12.5);
    EXPECT_EQ(set.maxBodyBytes, 1000u);
    EXPECT_THROW(Eval<bool>("CS.UnityHelper.SetWebRequestTimeouts(-1, 3) return true"), script::LuaError);
    EXPECT_THROW(Eval<bool>("CS.UnityHelper.SetWebRequestBodyLimit(-1) return true"), script::LuaError);
    EXPECT_EQ(engine::WebRequest::DefaultLimits().stallTimeout, saved.stallTimeout) << "a refused call changes nothing";
}
