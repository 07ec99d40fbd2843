// `virelune reference --luacheck FILE` gives luacheck what the host knows:
// with it, Debian's luacheck finds nothing to say about the sample scripts,
// and reports a misspelt member of a host class or of a stage global.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "command.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

// luacheck's exit status and output.
Result Luacheck(const std::filesystem::path& config, const std::filesystem::path& what) {
    Result r;
    // Single quotes keep a path with spaces as one shell word. popen reads only standard output,
    // so 2>&1 folds luacheck's own complaints, such as a bad config, into the text a failed check
    // prints.
    const std::string command =
        "luacheck --no-color --codes --config '" + config.string() + "' '" + what.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    // Appending exactly n bytes keeps a short last chunk from dragging in leftovers of the one
    // before.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code. A run killed by a signal becomes -1, which
    // neither test accepts.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class LuacheckConfig : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so a missing luacheck is
        // reported by name rather than as wrong output.
        ASSERT_EQ(std::system("command -v luacheck >/dev/null"), 0)
            << "luacheck is not installed: scripts/install-deps.sh installs Debian's lua-check";
        const Result written = Virelune({"reference", "--luacheck", config.string()});
        ASSERT_EQ(written.status, 0) << written.err;
    }
    TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and this one uses it.
    std::filesystem::path config = dir / "luacheckrc";
};

TEST_F(LuacheckConfig, TheSampleScriptsHaveNoWarning) {
    const Result r = Luacheck(config, std::filesystem::path(VIRELUNE_SOURCE_DIR) / "content/sample/scripts");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Total: 0 warnings / 0 errors"));
}

TEST_F(LuacheckConfig, AMisspeltMemberIsReported) {
    const auto script = dir.Write("game/LuaMain.lua", R"(
local go = CS.engine.GameObject("Probe")
go:SetActive(true)
CS.Firebase.Analytics.FirebaseStart.initialized = true
CS.UnityHelper.Lgo("x")
CS.engine.Tme.deltaTime = 1
MainValue = {}
)");
    dir.Write("game/Hotfix/LuaHotfixMain.lua", "hotfix:Compete({ app = hotfixAppName })\n");
    const Result r = Luacheck(config, dir / "game");
    // luacheck exits with 1 when it has warnings but no errors.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("LuaMain.lua:5:1: (W143) accessing undefined field 'UnityHelper.Lgo' of global 'CS'"));
    EXPECT_THAT(r.out,
                HasSubstr("LuaMain.lua:6:1: (W142) setting undefined field 'engine.Tme.deltaTime' of global 'CS'"));
    EXPECT_THAT(r.out,
                HasSubstr("LuaHotfixMain.lua:1:1: (W143) accessing undefined field 'Compete' of global 'hotfix'"));
    EXPECT_THAT(r.out, HasSubstr("Total: 3 warnings")) << "only the three misspellings";
}

}  // namespace
