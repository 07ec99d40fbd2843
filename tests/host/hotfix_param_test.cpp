#include "host/hotfix_param.h"

#include <gtest/gtest.h>

namespace {

TEST(HotfixValueTest, AccessorsAnswerOnlyForTheirOwnKind) {
    HotfixValue b(true), i(std::int64_t{1} << 40), d(2.5), s("12 3"), nil;
    EXPECT_EQ(b.AsBool(), true);
    EXPECT_FALSE(i.AsBool().has_value());
    EXPECT_EQ(i.AsInteger(), std::int64_t{1} << 40);
    EXPECT_EQ(i.AsNumber(), static_cast<double>(std::int64_t{1} << 40));  // integers widen
    EXPECT_FALSE(d.AsInteger().has_value());
    ASSERT_NE(s.AsText(), nullptr);
    EXPECT_EQ(*s.AsText(), "12 3");
    EXPECT_TRUE(nil.IsNil());
    EXPECT_EQ(nil.AsText(), nullptr);
    // A text that reads like a boolean is still a text.
    EXPECT_FALSE(HotfixValue("true").AsBool().has_value());
}

TEST(HotfixValueTest, NestedTablesCompareByContent) {
    HotfixTable t1{{{HotfixValue(1), HotfixValue("a")}, {HotfixValue("k"), HotfixValue(false)}}};
    HotfixTable t2 = t1;
    HotfixValue a(t1), b(t2);
    EXPECT_EQ(a, b);
    ASSERT_NE(a.AsTable(), nullptr);
    EXPECT_EQ(*a.AsTable()->Find(HotfixValue("k")), HotfixValue(false));
    EXPECT_EQ(a.AsTable()->Find(HotfixValue("missing")), nullptr);
    EXPECT_EQ(a.ToString(), "{[1]=\"a\", k=false}");
    t2.entries.pop_back();
    EXPECT_NE(a, HotfixValue(t2));
    // 1 and 1.0 are different kinds of value.
    EXPECT_NE(HotfixValue(1), HotfixValue(1.0));
}

TEST(HotfixParamTest, RunHotfixIsFoundByTextKey) {
    HotfixParam param{{"runHotfix", true}, {"version", "11 2"}};
    auto it = param.find(std::string_view("runHotfix"));
    ASSERT_NE(it, param.end());
    EXPECT_EQ(it->second.AsBool(), true);
}

}  // namespace
