// Text parameters read in place as std::string_view: what they accept and
// refuse must match a std::string parameter, and the view must stay valid for
// the whole call, also when the call runs Lua that collects garbage.
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"
#include "support/script_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using script::LuaEnv;

struct Texts {};

struct Box {
    std::string prefix = "box:";
    std::string Tag(std::string_view s) const { return prefix + std::string(s); }
};

const script::Registry& TextRegistry() {
    static script::Registry r;
    static bool built = [] {
        r.Class<Texts>("test.Texts", "Text parameters.")
            .Static("View", "The text back, read in place.", [](std::string_view s) { return std::string(s); })
            .Static("Copy", "The text back, copied.", [](std::string s) { return s; })
            .Static("Maybe", "A text that may be left out.",
                    [](std::optional<std::string_view> s) { return s ? "<" + std::string(*s) + ">" : "none"; })
            .Static("Join", "Every text joined with '|'.",
                    [](script::VarArgs<std::string_view> parts) {
                        std::string out;
                        for (std::string_view p : parts) out += std::string(p) + "|";
                        return out;
                    })
            // Runs `churn` (which makes garbage and collects it) while
            // holding the view, then gives the text back if the view still
            // shows what it showed before.
            .Static("Across", "The text, read before and after a call into Lua.",
                    [](std::string_view s, script::LuaFunction churn) {
                        const std::string before(s);
                        churn.Call();
                        return s == before ? std::string(s) : "changed to '" + std::string(s) + "'";
                    });
        r.Class<Box>("test.Box", "An object with a text method.")
            .Constructor<>("A box.")
            .Method("Tag", "The prefix and the text.", &Box::Tag);
        return true;
    }();
    (void)built;
    return r;
}

class BridgeStringView : public ::testing::Test {
protected:
    BridgeStringView() : env_(Options()) {}
    static script::LuaEnvOptions Options() {
        script::LuaEnvOptions o;
        o.registry = &TextRegistry();
        return o;
    }
    std::string ErrorOf(const std::string& script) { return support::ScriptErrorOf(env_, script); }
    LuaEnv env_;
};

// What a script passes, and the text the host sees: numbers read as
// tostring() writes them, as for a std::string parameter.
TEST_F(BridgeStringView, ReadsTextsAndNumbersLikeACopiedText) {
    const std::pair<const char*, std::string> cases[] = {
        {"'x'", "x"},
        {"''", ""},
        {"'a\\0b\\0'", std::string("a\0b\0", 4)},
        {"string.rep('long ', 100)",
         [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "long ";
             return s;
         }()},
        {"12", "12"},
        {"-7", "-7"},
        {"math.mininteger", "-9223372036854775808"},
        {"2.0", "2.0"},
        {"3.5", "3.5"},
        {"-0.0", "-0.0"},
        {"1e100", "1e+100"},
        {"2^63", "9.2233720368548e+18"},
        {"1/0", "inf"},
    };
    for (const auto& [arg, text] : cases) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(env_.Eval<std::string>(std::string("return CS.test.Texts.View(") + arg + ")"), text);
        EXPECT_EQ(env_.Eval<std::string>(std::string("return CS.test.Texts.Copy(") + arg + ")"), text);
        EXPECT_EQ(env_.Eval<std::string>(std::string("return CS.test.Texts.Maybe(") + arg + ")"), "<" + text + ">");
        EXPECT_EQ(env_.Eval<std::string>(std::string("return CS.test.Box():Tag(") + arg + ")"), "box:" + text);
    }
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Texts.Maybe()"), "none");
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Texts.Maybe(nil)"), "none");
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Texts.Join('a', 1, 2.5, '')"), "a|1|2.5||");
}

// The number becomes a string in the call's own argument slot only: the
// script's variable keeps its number.
TEST_F(BridgeStringView, ANumberArgumentStaysANumberForTheScript) {
    EXPECT_EQ(env_.Eval<std::string>("local n, f = 12, 0.5 CS.test.Texts.View(n) CS.test.Texts.Join(n, f) "
                                     "return math.type(n) .. ' ' .. math.type(f)"),
              "integer float");
}

TEST_F(BridgeStringView, RefusesWhatACopiedTextRefusesWithTheSameMessage) {
    for (const char* arg : {"nil", "true", "{}", "print", ""}) {
        SCOPED_TRACE(arg);
        std::string view = ErrorOf(std::string("CS.test.Texts.View(") + arg + ")");
        std::string copy = ErrorOf(std::string("CS.test.Texts.Copy(") + arg + ")");
        EXPECT_NE(view.find("bad argument #1 to 'test.Texts.View' (string expected, got "), std::string::npos) << view;
        EXPECT_EQ(view.replace(view.find("View"), 4, "Copy"), copy);
    }
    EXPECT_EQ(ErrorOf("CS.test.Texts.Join('a', {})"),
              "[string \"chunk\"]:1: bad argument #2 to 'test.Texts.Join' (string expected, got table)");
    EXPECT_EQ(ErrorOf("CS.test.Texts.Maybe(false)"),
              "[string \"chunk\"]:1: bad argument #1 to 'test.Texts.Maybe' (string expected, got boolean)");
}

// The view holds while the call makes heaps of garbage in Lua and collects
// it: a string made from a number is held by nothing but the argument slot,
// so a view into a string that was only on the stack for a moment would now
// point at freed memory, reused by the new strings.
TEST_F(BridgeStringView, TheViewOutlivesGarbageCollectionsDuringTheCall) {
    env_.DoString(R"(
        function churn()
            local keep = {}
            for i = 1, 2000 do keep[i % 50] = string.format('%030d', i) .. tostring(i * 0.25) end
            collectgarbage() collectgarbage()
        end)");
    for (const char* arg : {"'a plain text of some length, for the heap'", "string.rep('z', 5000)", "123456789",
                            "0.000123", "(2^53 + 0.5) * 3"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(env_.Eval<std::string>(std::string("return CS.test.Texts.Across(") + arg + ", churn)"),
                  env_.Eval<std::string>(std::string("return tostring(") + arg + ")"));
    }
}

// The reference shows the parameter as it shows a copied text.
TEST_F(BridgeStringView, TheReferenceShowsAString) {
    const script::ClassInfo* info = TextRegistry().Find("test.Texts");
    ASSERT_NE(info, nullptr);
    auto signature = [&](std::string_view name) {
        for (const auto& m : info->members)
            if (m.name == name) return m.Signature();
        return std::string("missing");
    };
    EXPECT_EQ(signature("View"), signature("Copy"));
    EXPECT_EQ(signature("View"), "(string) -> string");
    EXPECT_EQ(signature("Maybe"), "(string?) -> string");
    EXPECT_EQ(signature("Join"), "(string...) -> string");
}

}  // namespace
