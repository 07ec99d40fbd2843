// Hand-over values in script values: converted whole, both ways, and what
// cannot outlive its environment refused.
#include "host/hotfix_value_convert.h"
#include "script/bridge/lua_env.h"
#include "support/bare_lua_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using script::LuaEnv;

TEST(HotfixValueConvert, HandOverValuesConvertWholeAndRefuseWhatCannotBeCarried) {
    LuaEnv env(support::BareLuaEnv());
    env.DoString(
        "param = { runHotfix = true, version = '1.2', count = 3, ratio = 0.5, "
        "nested = { list = { 'a', 'b' }, [7] = 'seven' } }");
    auto param = env.GetGlobal<HotfixParam>("param");
    EXPECT_EQ(param.at("runHotfix"), HotfixValue(true));
    EXPECT_EQ(param.at("version"), HotfixValue("1.2"));
    EXPECT_EQ(param.at("count"), HotfixValue(std::int64_t{3}));
    EXPECT_EQ(param.at("ratio"), HotfixValue(0.5));
    const HotfixTable* nested = param.at("nested").AsTable();
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(nested->Find(HotfixValue(std::int64_t{7})), nullptr);
    EXPECT_EQ(*nested->Find(HotfixValue(std::int64_t{7})), HotfixValue("seven"));
    // Back into a (new) environment: the same values.
    LuaEnv next(support::BareLuaEnv());
    next.SetGlobal("hotfixParam", param);
    EXPECT_TRUE(
        next.Eval<bool>("return hotfixParam.runHotfix == true and hotfixParam.count == 3 and "
                        "math.type(hotfixParam.count) == 'integer' and hotfixParam.nested.list[2] == 'b' "
                        "and hotfixParam.nested[7] == 'seven'"));
    // A table built by the host may hold a key Lua cannot take: it is left out.
    HotfixTable odd;
    odd.entries.emplace_back(HotfixValue(std::nan("")), HotfixValue("lost"));
    odd.entries.emplace_back(HotfixValue("kept"), HotfixValue(true));
    next.SetGlobal("odd", HotfixValue(odd));
    EXPECT_TRUE(next.Eval<bool>("local n = 0 for _ in pairs(odd) do n = n + 1 end return n == 1 and odd.kept"));

    struct Case {
        const char* table;
        const char* message;
    };
    const Case refused[] = {
        {"t = {} t.self = t bad = { loop = t }", "field 'loop': table with a cycle"},
        {"bad = { f = print }", "field 'f': a function cannot be carried in a hand-over value"},
        {"bad = { k = { [{}] = 1 } }", "field 'k': a table key cannot be carried in a hand-over value"},
        {"local d = {} local t = d for i = 1, 100 do t.x = {} t = t.x end bad = { deep = d }",
         "field 'deep': table nested deeper than 64 levels"},
        // Twenty levels whose two fields share one table: 21 tables, 2^21 copies.
        {"local t = {} for i = 1, 20 do t = { a = t, b = t } end bad = { shared = t }",
         "field 'shared': hand-over value holds more than 1048576 values"},
    };
    for (const Case& c : refused) {
        env.DoString(c.table);
        try {
            env.GetGlobal<HotfixParam>("bad");
            ADD_FAILURE() << c.table;
        } catch (const script::ConversionError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(lua_gettop(env.state()), 0) << c.table;
    }
}

}  // namespace
