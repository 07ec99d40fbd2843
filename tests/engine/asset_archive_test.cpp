// Asset archives: loading (at once, asynchronously, from bytes), entries, unload.
#include "engine/asset_archive.h"
#include "engine/engine.h"
#include "support/engine_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

// Each test gets a fresh fixture, and with it a new engine and directory, so archives and log
// entries from one test don't show up in another.
class AssetArchiveTest : public testing::Test {
protected:
    // Writes a zip with three entries into the test's directory and returns its path. Repeated
    // calls use the same file name. The explicit length 3 for proto.bytes is needed because its
    // content starts with a NUL, at which a plain literal would end, leaving the entry empty.
    std::string MakeCodeArchive() {
        return t.dir().WriteZip("luacode.unity3d", {{"Assets/LuaCode/Main.bytes", "return 1"},
                                                    {"Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", "return 2"},
                                                    {"proto.bytes", std::string("\0\1\2", 3)}});
    }
    support::TestEngine t;
};

TEST_F(AssetArchiveTest, EntriesAreFoundByTheirFullName) {
    auto archive = engine::AssetArchive::LoadFromFile(MakeCodeArchive());
    ASSERT_NE(archive, nullptr);
    // ElementsAre also checks the order, so names must be listed in the order in which the entries
    // were written.
    EXPECT_THAT(archive->GetAllAssetNames(),
                ElementsAre("Assets/LuaCode/Main.bytes", "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", "proto.bytes"));
    EXPECT_EQ(archive->LoadText("Assets/LuaCode/Main.bytes"), "return 1");
    EXPECT_EQ(archive->LoadBytes("proto.bytes"), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_TRUE(archive->Contains("proto.bytes"));
    EXPECT_FALSE(archive->Contains("Main.bytes")) << "no match by short name";
    EXPECT_FALSE(archive->Contains("assets/luacode/main.bytes")) << "names are case-sensitive";
    EXPECT_EQ(archive->LoadText("missing"), std::nullopt);
    EXPECT_EQ(archive->LoadAsset("missing"), nullptr);
}

// A small archive holding a huge entry (a zip bomb: here 64 MiB of zeros
// in some 64 KiB) used to be read whole into memory, however large.
TEST_F(AssetArchiveTest, AnEntryThatDecompressesBeyondTheLimitFailsAlone) {
    // One byte over the limit is the smallest size that must fail. A run of equal bytes compresses
    // very well, so the file on disk stays small.
    const std::string bomb(engine::AssetArchive::kMaxEntryBytes + 1, '\0');
    std::string path = t.dir().WriteZip("bomb.unity3d", {{"bomb.bytes", bomb}, {"ok.bytes", "fine"}});
    auto archive = engine::AssetArchive::LoadFromFile(path);
    // Opening succeeds because the limit applies when an entry is read. The failure then shows as
    // nullopt from LoadText and nullptr from LoadAsset, with the reason in the log.
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->LoadText("bomb.bytes"), std::nullopt);
    EXPECT_EQ(archive->LoadAsset("bomb.bytes"), nullptr);
    EXPECT_TRUE(
        t.log().Has(engine::LogLevel::Error, "Cannot read bomb.bytes in " + path + ": the entry holds more than " +
                                                 std::to_string(engine::AssetArchive::kMaxEntryBytes) + " bytes"));
    EXPECT_EQ(archive->LoadText("ok.bytes"), "fine") << "the other entries stay readable";
}

TEST_F(AssetArchiveTest, AsyncLoadCompletesAtALaterFrame) {
    auto op = engine::AssetArchive::LoadFromFileAsync(MakeCodeArchive());
    // Even a small file isn't ready at once: the operation reports done after a frame has been
    // stepped, and until then its archive is null.
    EXPECT_FALSE(op.isDone());
    EXPECT_EQ(op.archive(), nullptr);
    t.StepFrames(1);
    ASSERT_TRUE(op.isDone());
    ASSERT_NE(op.archive(), nullptr);
    EXPECT_EQ(op.archive()->LoadText("Assets/LuaCode/Main.bytes"), "return 1");
}

TEST_F(AssetArchiveTest, TaskAwaitsALoadFromBytes) {
    std::string bytes = support::ReadFile(MakeCodeArchive()).value();
    struct Host : engine::Behaviour {};
    auto host = engine::GameObject::Create("h")->AddComponent<Host>();
    std::optional<std::string> got;
    // The data and the output reference are passed as parameters, not captured. A coroutine keeps
    // its parameters in its own frame, whereas captures live in the lambda object, a temporary
    // that is gone by the time the task resumes after co_await.
    host->StartTask([](std::string data, std::optional<std::string>& out) -> engine::Task {
        auto op = engine::AssetArchive::LoadFromMemoryAsync(std::move(data));
        co_await op;
        if (op.archive()) out = op.archive()->LoadText("proto.bytes");
    }(bytes, got));
    ASSERT_TRUE(t.StepUntil([&] { return got.has_value(); }, 10));
    // The entry begins with a NUL, so a size of 3 shows that the text is carried by length;
    // treated as a C string it would have been empty.
    EXPECT_EQ(got->size(), 3u);
}

TEST_F(AssetArchiveTest, BadInputGivesNoArchive) {
    struct Case {
        const char* name;
        std::string content;
    };
    // The truncated case keeps the first 40 bytes of a real archive. It starts like a zip, but a
    // zip's central directory sits at the end and is cut off.
    for (const auto& c : {Case{"empty", ""}, Case{"text", "not a zip at all"},
                          Case{"truncated", support::ReadFile(MakeCodeArchive())->substr(0, 40)}}) {
        std::string path = t.dir().WriteFile(std::string("bad/") + c.name, c.content);
        EXPECT_EQ(engine::AssetArchive::LoadFromFile(path), nullptr) << c.name;
        EXPECT_EQ(engine::AssetArchive::LoadFromMemory(c.content), nullptr) << c.name;
        // A failed asynchronous load still completes: isDone turns true with a null archive, so
        // code awaiting it isn't left hanging and must check archive() afterwards.
        auto op = engine::AssetArchive::LoadFromFileAsync(path);
        t.StepFrames(1);
        EXPECT_TRUE(op.isDone()) << c.name;
        EXPECT_EQ(op.archive(), nullptr) << c.name;
    }
    EXPECT_EQ(engine::AssetArchive::LoadFromFile(t.dir().Path("does-not-exist.zip")), nullptr);
    EXPECT_TRUE(t.log().Contains(engine::LogLevel::Warning, "Cannot open asset archive"));
}

TEST_F(AssetArchiveTest, UnloadWithAllObjectsEmptiesLoadedAssets) {
    auto archive = engine::AssetArchive::LoadFromFile(MakeCodeArchive());
    auto kept = archive->LoadAsset("Assets/LuaCode/Main.bytes");
    ASSERT_NE(kept, nullptr);
    // Unload(false) closes the archive but not what came out of it: the asset keeps its text,
    // while new loads give nullptr and the name list is empty.
    archive->Unload(false);
    EXPECT_FALSE(archive->isLoaded());
    EXPECT_TRUE(kept->isLoaded()) << "Unload(false) leaves loaded assets alone";
    EXPECT_EQ(kept->text(), "return 1");
    EXPECT_EQ(archive->LoadAsset("Assets/LuaCode/Main.bytes"), nullptr);
    EXPECT_TRUE(archive->GetAllAssetNames().empty());

    // The first archive can no longer load anything, so a new one is opened for the other form of
    // unload.
    auto again = engine::AssetArchive::LoadFromFile(MakeCodeArchive());
    auto asset = again->LoadAsset("Assets/LuaCode/Main.bytes");
    // Unload(true) also empties the assets loaded from this archive. The pointer held here stays
    // usable, but the object behind it reports not loaded and has an empty text.
    again->Unload(true);
    EXPECT_FALSE(asset->isLoaded());
    EXPECT_EQ(asset->text(), "");
    again->Unload(true);  // idempotent
}

TEST_F(AssetArchiveTest, ArchiveFromMemoryOutlivesTheCallersBytes) {
    // The lambda's local string is gone once it returns, before any entry is read, so the archive
    // has to own the bytes. With no path to go by, its name is a fixed label.
    auto archive = [&] {
        std::string bytes = support::ReadFile(MakeCodeArchive()).value();
        return engine::AssetArchive::LoadFromMemory(std::move(bytes));
    }();
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->name(), "<memory>");
    EXPECT_EQ(archive->LoadText("Assets/LuaCode/Hotfix/LuaHotfixMain.bytes"), "return 2");
}

}  // namespace
