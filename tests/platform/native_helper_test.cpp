// NativeHelper's build and platform flags and its unpacker, from C++ and
// from the scripts.
#include "platform/platform_bindings.h"
#include "platform/native_helper.h"

#include "util/const_value.h"
#include "storage/lzma_samples.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Tests NativeHelper as C++ callers and as Lua scripts see it: platform flags, simulate mode,
// system language, the LZMA unpacker and the multipart form. The script tests fill a registry with
// the platform bindings, build a Lua environment on it and evaluate snippets that read
// CS.NativeHelper. For the unpacker, text is compressed here first and then unpacked by the
// script, so the output can be compared with the original byte for byte.
std::string Pack(const std::string& text) {
    auto packed = lzma_samples::WithEndMarker(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return std::string(packed.begin(), packed.end());
}

// The options take the address of the registry, so callers declare it before the environment,
// which is then destroyed first.
std::unique_ptr<script::LuaEnv> PlatformEnv(script::Registry& registry) {
    script::RegisterPlatformBindings(registry);
    script::LuaEnvOptions options;
    options.registry = &registry;
    return std::make_unique<script::LuaEnv>(options);
}

#if !defined(VIRELUNE_PLATFORM_IOS)
TEST(NativeHelper, AndroidBuildFlags) {
    support::TestEngine engine;
    EXPECT_TRUE(NativeHelper::isAndroid());
    EXPECT_FALSE(NativeHelper::isIOS());
    EXPECT_EQ(NativeHelper::GetPlatform(), "Android");
    EXPECT_FALSE(NativeHelper::isEditor());
    // A device build is always in simulate mode, whatever the flag says.
    EXPECT_TRUE(NativeHelper::IsSimulateMode());

    script::Registry registry;
    auto env = PlatformEnv(registry);
    // The flags are read as properties while GetPlatform is called; tostring is needed because
    // table.concat rejects booleans.
    EXPECT_EQ(env->Eval<std::string>(R"lua(
        local N = CS.NativeHelper
        return table.concat({tostring(N.isAndroid), tostring(N.isIOS), N.GetPlatform(),
                             tostring(N.isEditor), tostring(N.IsSimulateMode)}, " ")
    )lua"),
              "true false Android false true");
}
#endif

TEST(NativeHelper, InsideTheEditorSimulateModeFollowsConstValue) {
    support::TestEngine engine([](engine::EngineOptions& o) { o.isEditor = true; });
    ASSERT_TRUE(NativeHelper::isEditor());
    // The one test in this program that sets the process-wide flag.
    EXPECT_FALSE(Game::Type::ConstValue::IsSimulateMode());
    // Checked before Init, since the flag is process-wide and nothing here sets it back. In the
    // editor the result then follows it from false to true.
    EXPECT_FALSE(NativeHelper::IsSimulateMode());
    Game::Type::ConstValue::Init();
    EXPECT_TRUE(NativeHelper::IsSimulateMode());
}

TEST(NativeHelper, SystemLanguagePassesTheEnginesValueThrough) {
    support::TestEngine engine([](engine::EngineOptions& o) { o.language = engine::SystemLanguage::Japanese; });
    EXPECT_EQ(NativeHelper::SystemLanguage(), engine::SystemLanguage::Japanese);
    // Changing the language on the running engine and reading again shows that the helper does not
    // hold on to the first value.
    engine->SetLanguage(engine::SystemLanguage::ChineseTraditional);
    EXPECT_EQ(NativeHelper::SystemLanguage(), engine::SystemLanguage::ChineseTraditional);
    script::Registry registry;
    auto env = PlatformEnv(registry);
    EXPECT_EQ(env->Eval<int>("return CS.NativeHelper.SystemLanguage"),
              static_cast<int>(engine::SystemLanguage::ChineseTraditional));
}

TEST(NativeHelper, ScriptsUnpackBytesAndFiles) {
    support::TempDir dir;
    script::Registry registry;
    auto env = PlatformEnv(registry);
    const std::string text(100000, 'v');
    env->SetGlobal("packed", Pack(text));
    env->SetGlobal("dir", dir.str());
    // The script covers the failures too: a changed first byte, a missing input file and an output
    // path with a zero byte inside each return false, while nil as the data raises a Lua error,
    // which pcall turns into the final true.
    EXPECT_TRUE(env->Eval<bool>(R"lua(
        local N = CS.NativeHelper
        assert(N.DecompressionData(packed, dir .. "/a.out"))
        local f = assert(io.open(dir .. "/in.lzma", "wb")); f:write(packed); f:close()
        assert(N.DecompressionFile(dir .. "/in.lzma", dir .. "/b.out"))
        assert(N.DecompressionData("\225" .. packed:sub(2), dir .. "/c.out") == false)
        assert(N.DecompressionFile(dir .. "/missing.lzma", dir .. "/d.out") == false)
        assert(N.DecompressionData(packed, dir .. "/f.out\0x") == false)
        assert(N.DecompressionFile(dir .. "/in.lzma", dir .. "/f.out\0x") == false)
        return not pcall(N.DecompressionData, nil, dir .. "/e.out")
    )lua"));
    EXPECT_EQ(support::ReadFile(dir.Path("a.out")), text);
    EXPECT_EQ(support::ReadFile(dir.Path("b.out")), text);
    EXPECT_EQ(support::ReadFile(dir.Path("c.out")), std::string());
    EXPECT_FALSE(std::filesystem::exists(dir.Path("d.out")));
    // A path cut at its zero byte would have created f.out, so its absence shows the path was
    // refused whole.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("f.out")));
}

}  // namespace

namespace {

TEST(NativeHelperForm, FieldsInOrderPostedAsMultipartFormData) {
    auto form = NativeHelper::GetFormdataform("u1", "s\"ecret", "42");
    ASSERT_EQ(form->fields().size(), 3u);
    EXPECT_EQ(form->fields()[0], (std::pair<std::string, std::string>{"UserId", "u1"}));
    EXPECT_EQ(form->fields()[1], (std::pair<std::string, std::string>{"SecretCode", "s\"ecret"}));
    EXPECT_EQ(form->fields()[2], (std::pair<std::string, std::string>{"ServerId", "42"}));
    const std::string type = form->contentType();
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string boundary = type.substr(type.find('=') + 1);
    const std::string body = form->data();
    EXPECT_EQ(body.rfind("--" + boundary + "\r\nContent-Disposition: form-data; name=\"UserId\"\r\n", 0), 0u);
    EXPECT_NE(body.find("\r\n\r\ns\"ecret\r\n--" + boundary + "\r\n"), std::string::npos);
    // The closing delimiter is the boundary with two dashes on each side and a line break: 2 + 2 +
    // 2 = 6 characters beyond the boundary.
    EXPECT_EQ(body.substr(body.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
    // A value that holds the boundary makes the form choose another one.
    form->AddField("note", "x" + boundary + "y");
    // The offset found in the old header still fits, as the text up to the equals sign does not
    // change. Read the content type only after the last AddField, because a new field can replace
    // the boundary.
    const std::string longer = form->contentType().substr(type.find('=') + 1);
    EXPECT_NE(longer, boundary);
    EXPECT_EQ(std::string("x" + boundary + "y").find(longer), std::string::npos);
}

}  // namespace
