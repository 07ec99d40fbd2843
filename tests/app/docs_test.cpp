// The examples in docs/scripting.md keep working: the blocks that name their
// file ("-- LuaMain.lua") make a game that packs and runs cleanly under
// --strict, and every other Lua example runs in a main stage without raising.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "command.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

// Collects the text between a "```lua" fence and the next bare "```". Fences with any other label
// are passed over, a block left open at the end of the file is dropped, and a document that cannot
// be opened gives an empty list.
std::vector<std::string> LuaBlocks() {
    std::ifstream in(std::filesystem::path(VIRELUNE_SOURCE_DIR) / "docs/scripting.md");
    std::vector<std::string> blocks;
    std::string line, block;
    bool inside = false;
    std::size_t indent = 0;
    while (std::getline(in, line)) {
        // A blank line gives npos here. It never becomes the indent, which is set only on a line
        // that holds the fence.
        const auto start = line.find_first_not_of(' ');
        const std::string trimmed = start == std::string::npos ? "" : line.substr(start);
        if (!inside && trimmed == "```lua") {
            inside = true;
            indent = start;
            block.clear();
        } else if (inside && trimmed == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            // Removes the fence's own indent and keeps the rest: under a fence indented by 3, a
            // line with 5 leading spaces keeps 2. A line no longer than the indent becomes an
            // empty line, so the line numbers in Lua errors still fit the block.
            block += (line.size() > indent ? line.substr(indent) : "") + "\n";
        }
    }
    return blocks;
}

// Quotes a snippet as a Lua long string, where backslashes and quotes need no escaping. The two
// equals signs let the snippet contain `]]` or `]=]`; only `]==]` would end it early.
std::string LongString(const std::string& text) { return "[==[" + text + "]==]"; }

TEST(ScriptingDocs, TheExamplesRun) {
    const auto blocks = LuaBlocks();
    // Without a minimum, a moved or emptied document would leave nothing to check.
    ASSERT_GE(blocks.size(), 4u);
    TempDir dir;
    std::vector<std::string> snippets;
    for (const auto& block : blocks) {
        std::smatch m;
        // The name comment doubles as the path: a block headed `-- Hotfix/LuaHotfixMain.lua` is
        // written to game/Hotfix/LuaHotfixMain.lua.
        if (std::regex_search(block, m, std::regex(R"(^-- ([\w/]+\.lua)\n)"))) dir.Write("game/" + m[1].str(), block);
        else snippets.push_back(block);
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "game/LuaMain.lua"));
    ASSERT_TRUE(std::filesystem::exists(dir / "game/Hotfix/LuaHotfixMain.lua"));
    const std::string proto =
        (std::filesystem::path(VIRELUNE_SOURCE_DIR) / "content/sample/scripts/Proto/sample.proto").string();

    // The game of the docs, as it stands.
    Result packed = Virelune({"pack", (dir / "game").string(), "-o", (dir / "packaged/luacode.unity3d").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    dir.Write("packaged/version.txt", "1 1");
    Result game = Virelune({"run", "--packaged", (dir / "packaged").string(), "--data", (dir / "data").string(),
                            "--cache", (dir / "cache").string(), "--delta", "0.016", "--seconds", "10", "--strict"});
    EXPECT_EQ(game.status, 0) << game.out << game.err;
    EXPECT_THAT(game.out, HasSubstr("bye, hello"));
    EXPECT_THAT(game.out, HasSubstr("the scripts quit"));

    // The snippets, each run once in the main stage of a small game.
    std::string main = "local results = {}\n";
    // Each snippet gets its own do-block and pcall, so one that raises logs its error and the next
    // still runs. Snippet 0 is logged as `example 1: ok`.
    for (std::size_t i = 0; i < snippets.size(); ++i)
        main += "do local ok, err = pcall(assert(load(" + LongString(snippets[i]) + ", 'example " +
                std::to_string(i + 1) + "'))) CS.UnityHelper.Log('example " + std::to_string(i + 1) +
                ": ' .. (ok and 'ok' or tostring(err))) end\n";
    // The quit is asked for while the script loads, after the last snippet. The five empty
    // callbacks complete MainValue for the frames that may still follow.
    main +=
        "CS.UnityHelper.QuitGame()\nMainValue = {}\nfor _, f in ipairs({'Update', 'LateUpdate', 'OnDisable', "
        "'OnApplicationQuit', 'UnInit'}) do MainValue[f] = function() end end\n";
    dir.Write("snippets/LuaMain.lua", main);
    dir.Write("snippets/Hotfix/LuaHotfixMain.lua", "hotfix:Complete({})");
    // The snippets folder holds no .proto file, so the sample's is named on the command line.
    packed = Virelune(
        {"pack", (dir / "snippets").string(), "--proto", proto, "-o", (dir / "packaged2/luacode.unity3d").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    dir.Write("packaged2/version.txt", "1 1");
    Result run = Virelune({"run", "--packaged", (dir / "packaged2").string(), "--data", (dir / "data2").string(),
                           "--cache", (dir / "cache2").string(), "--delta", "0.016", "--seconds", "10"});
    // On a failure the snippet's source is printed along with the log, since its number alone is
    // hard to find in the document.
    for (std::size_t i = 0; i < snippets.size(); ++i)
        EXPECT_THAT(run.out, HasSubstr("example " + std::to_string(i + 1) + ": ok")) << snippets[i] << run.out;
}

}  // namespace
