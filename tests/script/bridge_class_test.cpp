// Host classes under CS: statics, overloads, variable argument lists,
// properties, fields, constructors, objects with identity and lifetime, and
// the error boundary.
#include "engine/log.h"
#include "script/bridge/detail/object.h"
#include "script/bridge/lua_env.h"
#include "script/bridge/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/log.h"
#include "script/run_report.h"
#include "support/script_error.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

using script::LuaEnv;

// Bound with static members only and never instantiated by these tests. The registry reaches
// Combine through a variable argument list and root through its address.
struct Paths {
    static std::string Combine(const std::vector<std::string>& parts) {
        // This has to come before parts[0] is read. A script call without arguments arrives here
        // as an empty list, and the exception becomes the script's error message.
        if (parts.empty()) throw std::invalid_argument("CombinePath needs at least one part");
        std::string out = parts[0];
        // The separator goes before each part after the first: "a", "b", "c" gives "a/b/c", and a
        // single part comes back unchanged.
        for (size_t i = 1; i < parts.size(); ++i) out += "/" + parts[i];
        return out;
    }
    // One variable for the whole process, shared by every environment and test. A test that lets a
    // script write it has to put "/data" back.
    static inline std::string root = "/data";
};

// alive goes up in this constructor and down in the destructor, so tests can see exactly when an
// object dies. The count holds only while counters are not copied, because the implicit copy
// constructor would not raise it. Tests compare against a value taken beforehand, not against
// zero.
struct Counter {
    explicit Counter(int start = 0) : value(start) { ++alive; }
    ~Counter() { --alive; }
    int Add(int n) { return value += n; }
    int Get() const { return value; }
    std::string label = "c";
    int value;
    static inline int alive = 0;
};

// The virtual Kind lets a test tell whether a call through the base binding reaches the override
// of the real object.
struct Shape {
    virtual ~Shape() = default;
    virtual std::string Kind() const { return "shape"; }
    int sides = 0;
};
// sides is set through the base part of the object, so reading 4 from a script shows that an
// inherited field is found in the right place.
struct Square : Shape {
    Square() { sides = 4; }
    std::string Kind() const override { return "square"; }
    double Area(double side) const { return side * side; }
};

// Two separate types, because each registered class stands for its own C++ type. The nesting
// exists only in the registered names, not in C++.
struct Outer {};
struct Inner {};

// Builds the registry on the first call and returns the same object from then on. The environments
// receive a pointer to it, so it is a function-local static, which outlives every fixture.
const script::Registry& TestRegistry() {
    static script::Registry r;
    // The initialiser of a local static runs once, even if several callers arrive together.
    // Repeated calls therefore never register the classes a second time.
    static bool built = [] {
        // Pick is registered twice under one name and so forms an overload set for one or two
        // arguments. Optional is a single overload whose second parameter may be absent. The error
        // tests depend on this difference.
        r.Class<Paths>("test.Paths", "Path helpers for the tests.")
            .Static("CombinePath", "Joins parts with '/'.",
                    [](script::VarArgs<std::string> parts) { return Paths::Combine(parts); })
            .Static("Pick", "One argument.", [](std::string a) { return "one:" + a; })
            .Static("Pick", "Two arguments.", [](std::string a, int b) { return "two:" + a + std::to_string(b); })
            .Static("Optional", "An argument that may be left out.",
                    [](std::string a, std::optional<std::string> b) { return a + (b ? *b : "-"); })
            .Static("Pair", "Two results.", [] { return std::make_tuple(1, std::string("two")); })
            .Static("Fail", "Always throws.", []() -> int { throw std::runtime_error("disk full"); })
            .Static("Int", "An int32 argument.", [](int v) { return v; })
            .StaticField("root", "A static variable.", &Paths::root)
            .StaticProperty("version", "Read-only.", [] { return std::string("1.2.3"); })
            .Constant("isAndroid", "A constant.", true);
        // The members are bound in different ways on purpose: Add and Get as member function
        // pointers, Scale and doubled as lambdas without captures, label and value as data
        // members. doubled has no setter, so writing it must fail.
        r.Class<Counter>("test.Counter", "A counter object.")
            .Constructor<>("A counter at 0.")
            .Constructor<int>("A counter at the given value.")
            .Method("Add", "Adds and returns the total.", &Counter::Add)
            .Method("Get", "The total.", &Counter::Get)
            .Method("Scale", "Multiplies the total; refuses a negative factor.",
                    [](Counter& c, int factor) {
                        // The check comes before the multiplication, so a refused call leaves the
                        // total as it was.
                        if (factor < 0) throw std::invalid_argument("negative factor");
                        return c.value *= factor;
                    })
            .Property("doubled", "Twice the total, read-only.", [](const Counter& c) { return c.value * 2; })
            .Field("label", "A name.", &Counter::label)
            .Field("value", "The total.", &Counter::value);
        // A class nested under another class's name: its table lives inside
        // the outer class table, whose metamethods must not get in the way.
        r.Class<Outer>("test.Outer", "An outer class.")
            .StaticProperty("Inner", "Shadowed by the nested class.", [] { return 0; })
            .Static("Name", "Its name.", [] { return std::string("outer"); });
        // The dotted name places this class inside the table of test.Outer, under the same key as
        // the static property Inner registered just above. The class has to win over the property.
        r.Class<Inner>("test.Outer.Inner", "A nested class.").Static("Name", "Its name.", [] {
            return std::string("inner");
        });
        // No constructor is registered, so a script gets a plain Shape only when the host hands
        // one over.
        r.Class<Shape>("test.Shape", "A base class.")
            .Method("Kind", "The dynamic kind.", &Shape::Kind)
            .Field("sides", "Number of sides.", &Shape::sides);
        // Kind and sides are not repeated here. Scripts reach them on a square through the
        // declared base.
        r.Class<Square>("test.Square", "A derived class.")
            .Base<Shape>()
            .Constructor<>("A square.")
            .Method("Area", "side * side.", &Square::Area);
        // The value itself has no use. It only gives the static an initialiser in which the
        // registration can run.
        return true;
    }();
    (void)built;
    return r;
}

// Every test gets a fresh environment, so script globals do not carry over. The registry,
// Paths::root and Counter::alive are shared by all of them.
class BridgeClass : public ::testing::Test {
protected:
    BridgeClass() : env_(Options()) {}
    // Static, because the constructor calls it to build env_ before the fixture's members exist.
    static script::LuaEnvOptions Options() {
        script::LuaEnvOptions o;
        o.registry = &TestRegistry();
        return o;
    }
    // The error message of a failing script, or "no error".
    std::string ErrorOf(const std::string& script) { return support::ScriptErrorOf(env_, script); }
    LuaEnv env_;
};

TEST_F(BridgeClass, StaticFunctionsPropertiesAndConstants) {
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.CombinePath('a', 'b', 'c')"), "a/b/c");
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.CombinePath('solo')"), "solo");
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.root"), "/data");
    env_.DoString("CS.test.Paths.root = '/other'");
    EXPECT_EQ(Paths::root, "/other");
    // The script's write went straight to the C++ variable, so the original value is restored for
    // whichever test runs next.
    Paths::root = "/data";
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.version"), "1.2.3");
    EXPECT_TRUE(env_.Eval<bool>("return CS.test.Paths.isAndroid"));
    // A tuple returned by the host becomes several script results, here 1 and "two", and not a
    // table.
    EXPECT_EQ(env_.Eval<std::string>("local a, b = CS.test.Paths.Pair() return a .. b"), "1two");
    EXPECT_TRUE(env_.Eval<bool>("return CS.test.Paths.NoSuchThing == nil"));
}

TEST_F(BridgeClass, OverloadsAreChosenByTheNumberOfArguments) {
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.Pick('x')"), "one:x");
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.Pick('x', 2)"), "two:x2");
    // With two overloads and no argument neither one fits, so the error lists the accepted counts
    // and does not complain about argument 1.
    EXPECT_EQ(ErrorOf("CS.test.Paths.Pick()"),
              "[string \"chunk\"]:1: wrong number of arguments to 'test.Paths.Pick' (1 or 2 expected, got 0)");
    // A single overload takes fewer arguments, missing ones reading as nil.
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.Optional('a')"), "a-");
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Paths.Optional('a', 'b')"), "ab");
}

// Wrong argument counts read like the type errors: too many is refused, and
// a required argument left out is "no value", not nil.
TEST_F(BridgeClass, WrongArgumentCountsReadLikeTypeErrors) {
    // Argument numbers do not count self: in Counter():Add() the missing n is argument 1. The
    // second and third rows from the end differ only in whether nil was written, which is why one
    // says "no value" and the other "nil".
    const std::pair<const char*, const char*> cases[] = {
        {"CS.test.Paths.Int(1, 2)", "wrong number of arguments to 'test.Paths.Int' (1 expected, got 2)"},
        {"CS.test.Paths.Pick('a', 1, 2)", "wrong number of arguments to 'test.Paths.Pick' (1 or 2 expected, got 3)"},
        {"CS.test.Paths.Optional()", "bad argument #1 to 'test.Paths.Optional' (string expected, got no value)"},
        {"CS.test.Paths.Optional(nil)", "bad argument #1 to 'test.Paths.Optional' (string expected, got nil)"},
        {"CS.test.Counter():Add()", "bad argument #1 to 'test.Counter.Add' (integer expected, got no value)"},
    };
    for (const auto& [script, message] : cases)
        EXPECT_EQ(ErrorOf(script), std::string("[string \"chunk\"]:1: ") + message) << script;
}

// A member the class does not have reads as nil (hotfix scripts probe for
// members of newer builds) with one warning per class and member that names
// the closest member; with --strict it is an error saying the same.
TEST_F(BridgeClass, MissingMembersReadNilWithOneWarningNamingTheClosestMember) {
    engine::LogCapture log;
    // Both reads of Lable happen in one script, and Version is read twice in the next. With the
    // single read of the last name, that makes five reads of missing members but only three
    // warnings.
    EXPECT_TRUE(env_.Eval<bool>("local c = CS.test.Counter() return c.Lable == nil and c.Lable == nil"));
    EXPECT_TRUE(env_.Eval<bool>("return CS.test.Paths.Version == nil and CS.test.Paths.Version == nil"));
    EXPECT_TRUE(env_.Eval<bool>("return CS.test.Paths.zzzzzzzzzz == nil"));
    const auto warnings = log.texts(engine::LogLevel::Warning);
    // Fatal, because the lines below index the list.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0],
              "test.Counter has no member 'Lable' (did you mean 'label'?); the script reads nil (this is said once "
              "per member)");
    EXPECT_THAT(warnings[1], ::testing::StartsWith("CS.test.Paths has no member 'Version' (did you mean 'version'?)"));
    // Nothing in the class resembles this name, so the text goes on with a semicolon where a
    // suggestion would otherwise stand.
    EXPECT_THAT(warnings[2], ::testing::StartsWith("CS.test.Paths has no member 'zzzzzzzzzz'; "));

    // Strictness is a switch for the whole process, so it has to be off again before the test
    // ends. The checks in between are non-fatal, which makes sure the reset is reached. Lable has
    // already had its warning, yet it must still raise an error here.
    script::RunReport::SetStrict(true);
    EXPECT_EQ(ErrorOf("return CS.test.Counter().Lable"),
              "[string \"chunk\"]:1: test.Counter has no member 'Lable' (did you mean 'label'?)");
    EXPECT_EQ(ErrorOf("return CS.test.Paths.Picks"),
              "[string \"chunk\"]:1: CS.test.Paths has no member 'Picks' (did you mean 'Pick'?)");
    script::RunReport::SetStrict(false);
}

TEST_F(BridgeClass, HostFailuresBecomeLuaErrorsThatScriptsCanCatch) {
    struct Case {
        const char* script;
        const char* message;
    };
    // CombinePath() passes the binding, since an empty variable list is allowed, and fails inside
    // Combine. In Lua 2^40 is a float with a whole value, so it is refused for its range, while
    // 1.5 is refused because it is not whole.
    const Case cases[] = {
        {"CS.test.Paths.Fail()", "[string \"chunk\"]:1: disk full"},
        {"CS.test.Paths.CombinePath()", "[string \"chunk\"]:1: CombinePath needs at least one part"},
        {"CS.test.Paths.CombinePath('a', {})",
         "[string \"chunk\"]:1: bad argument #2 to 'test.Paths.CombinePath' (string expected, got table)"},
        {"CS.test.Paths.Int(2^40)", "[string \"chunk\"]:1: bad argument #1 to 'test.Paths.Int' (integer out of range)"},
        {"CS.test.Paths.Int(1.5)",
         "[string \"chunk\"]:1: bad argument #1 to 'test.Paths.Int' (number has no integer representation)"},
        {"CS.test.Paths.version = 'x'",
         "[string \"chunk\"]:1: 'version' is not a writable static member of test.Paths"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.script), c.message) << c.script;
    // Caught by the script, which goes on.
    EXPECT_EQ(env_.Eval<std::string>("local ok, e = pcall(CS.test.Paths.Fail) return tostring(ok) .. ' ' .. e"),
              "false disk full");
    // None of the caught and uncaught errors above may leave a value on the stack.
    EXPECT_EQ(lua_gettop(env_.state()), 0);
}

TEST_F(BridgeClass, ObjectsHaveMethodsPropertiesAndFields) {
    // c is a script global and keeps its state from line to line: 5 + 3 gives 8, and doubled then
    // reads 16.
    env_.DoString("c = CS.test.Counter(5)");
    EXPECT_EQ(env_.Eval<int>("return c:Add(3)"), 8);
    EXPECT_EQ(env_.Eval<int>("return c:Get()"), 8);
    EXPECT_EQ(env_.Eval<int>("return c.doubled"), 16);
    EXPECT_EQ(env_.Eval<std::string>("c.label = 'renamed' return c.label"), "renamed");
    // The assignment writes the C++ member itself, so the bound method sees the new value.
    EXPECT_EQ(env_.Eval<int>("c.value = 1 return c:Get()"), 1);
    EXPECT_EQ(env_.Eval<int>("return CS.test.Counter():Get()"), 0);
    EXPECT_EQ(ErrorOf("c.doubled = 3"), "[string \"chunk\"]:1: 'doubled' is not a writable member of test.Counter");
    // Unknown names cannot be added to an object. The write fails, where storing the value on the
    // script side would hide a typing error.
    EXPECT_EQ(ErrorOf("c.newField = 3"), "[string \"chunk\"]:1: 'newField' is not a writable member of test.Counter");
    // Called with a dot, the number 3 takes the place of self, and that is checked before the
    // missing argument.
    EXPECT_EQ(ErrorOf("c.Add(3)"),
              "[string \"chunk\"]:1: calling 'Add' on bad self (test.Counter expected, got number)");
    EXPECT_EQ(ErrorOf("c.label = {}"),
              "[string \"chunk\"]:1: bad argument #1 to 'test.Counter.label' (string expected, got table)");
    // tostring gives the class name followed by a colon and further text, which gsub cuts off. The
    // outer parentheses drop gsub's second result, the number of replacements.
    EXPECT_EQ(env_.Eval<std::string>("return (tostring(c):gsub(': .*', ''))"), "test.Counter");
}

// A member bound as a lambda that captures nothing is called without its
// overload set being looked up; every failure still reads as for any member.
TEST_F(BridgeClass, MembersBoundAsPlainLambdasFailLikeAnyOther) {
    env_.DoString("c = CS.test.Counter(3)");
    EXPECT_EQ(env_.Eval<int>("return c:Scale(2)"), 6);
    // Fetched once and called twice as a plain function: the total goes from 6 to 12 and then
    // stays at 12, so the sum is 24.
    EXPECT_EQ(env_.Eval<int>("local scale = c.Scale return scale(c, 2) + scale(c, 1)"), 24);
    const std::pair<const char*, const char*> cases[] = {
        {"c.Scale(3, 1)", "calling 'Scale' on bad self (test.Counter expected, got number)"},
        {"c:Scale()", "bad argument #1 to 'test.Counter.Scale' (integer expected, got no value)"},
        {"c:Scale('x')", "bad argument #1 to 'test.Counter.Scale' (integer expected, got string)"},
        {"c:Scale(1, 2)", "wrong number of arguments to 'test.Counter.Scale' (1 expected, got 2)"},
        {"c:Scale(-1)", "negative factor"},
        {"CS.test.Paths.Int('x')", "bad argument #1 to 'test.Paths.Int' (integer expected, got string)"},
    };
    for (const auto& [script, message] : cases)
        EXPECT_EQ(ErrorOf(script), std::string("[string \"chunk\"]:1: ") + message) << script;
    // All the failing calls above, the negative factor included, must have left the total at 12.
    EXPECT_EQ(env_.Eval<int>("return c:Get()"), 12);
    EXPECT_EQ(lua_gettop(env_.state()), 0);
}

// Only a live host object passes as self: another library's userdata is
// refused, and so is an object whose finalizer a script ran by hand, which
// runs once however often it is called (it destroyed the object twice).
TEST_F(BridgeClass, OnlyLiveHostObjectsPassAsSelf) {
    // Standard file handles are full userdata too, so being userdata is not enough to pass as
    // self. The message uses the type name of the foreign object.
    EXPECT_EQ(ErrorOf("CS.test.Counter(1).Add(io.stdout, 1)"),
              "[string \"chunk\"]:1: calling 'Add' on bad self (test.Counter expected, got FILE*)");
    // The counter made in the call above is garbage by now. It has to be collected before the
    // count is taken, or it could die later and spoil the comparisons.
    env_.DoString("collectgarbage()");
    int before = Counter::alive;
    env_.DoString("c = CS.test.Counter(2)");
    EXPECT_EQ(Counter::alive, before + 1);
    // The script takes the finalizer from the metatable and calls it twice. The count must fall by
    // exactly one.
    env_.DoString("local gc = getmetatable(c).__gc gc(c) gc(c)");
    EXPECT_EQ(Counter::alive, before);
    EXPECT_EQ(ErrorOf("c:Get()"),
              "[string \"chunk\"]:1: calling 'Get' on bad self (test.Counter object has been destroyed)");
    // Now the collector runs the finalizer on an object that is already destroyed, and the count
    // must not fall again.
    env_.DoString("c = nil collectgarbage()");
    EXPECT_EQ(Counter::alive, before);

    // A userdata of a box's size that is not one: another library's, its
    // bytes chosen by whoever made it.
    lua_State* L = env_.state();
    // The block has the size of a real box but no metatable, and it is filled with three different
    // patterns. It must be refused whatever its bytes are, so the check cannot rest on size or
    // content.
    for (unsigned char fill : {0x00, 0x01, 0xff}) {
        std::memset(lua_newuserdatauv(L, sizeof(script::detail::ObjectBox), 0), fill,
                    sizeof(script::detail::ObjectBox));
        // This pops the userdata and makes it reachable under a name, so the stack is level again
        // for the next round.
        lua_setglobal(L, "other");
        EXPECT_EQ(ErrorOf("CS.test.Counter(1).Add(other, 1)"),
                  "[string \"chunk\"]:1: calling 'Add' on bad self (test.Counter expected, got userdata)")
            << "filled with " << int(fill);
    }
}

TEST_F(BridgeClass, TheSameHostObjectIsTheSameScriptValue) {
    // A local object pushed by raw pointer stays the host's: the script may drop its value, but
    // the counter lives until the test returns.
    Counter counter(1);
    env_.SetGlobal("a", &counter);
    env_.SetGlobal("b", &counter);
    EXPECT_TRUE(env_.Eval<bool>("return rawequal(a, b)"));
    // Lua compares userdata used as table keys by identity. Pushing the same pointer again must
    // therefore give the same value, or the lookup through c would miss.
    env_.DoString("t = { [a] = 'found' }");
    env_.SetGlobal("c", &counter);
    EXPECT_EQ(env_.Eval<std::string>("return t[c]"), "found");
    EXPECT_EQ(env_.GetGlobal<Counter*>("a"), &counter);
    // Once the script lets go and collects, a later push makes a fresh value.
    env_.DoString("a, b, c, t = nil collectgarbage()");
    // The counter still holds 1, which shows that collecting the old script value did not destroy
    // the host's object.
    env_.SetGlobal("d", &counter);
    EXPECT_EQ(env_.Eval<int>("return d:Get()"), 1);
}

TEST_F(BridgeClass, SharedObjectsLiveWhileTheScriptHoldsThem) {
    int before = Counter::alive;
    {
        // The block ends our own reference, so from there on the script's share alone keeps the
        // counter alive.
        auto owned = std::make_shared<Counter>(3);
        env_.SetGlobal("held", owned);
    }
    EXPECT_EQ(Counter::alive, before + 1);
    EXPECT_EQ(env_.Eval<int>("return held:Get()"), 3);
    auto back = env_.GetGlobal<std::shared_ptr<Counter>>("held");
    EXPECT_EQ(back.use_count(), 2);  // the script's and ours
    // Our copy has to go first, because otherwise the collection below could not bring the count
    // back to its starting value.
    back.reset();
    env_.DoString("held = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Counter::alive, before);
    // Objects made by constructors belong to the script the same way.
    env_.DoString("made = CS.test.Counter(1)");
    EXPECT_EQ(Counter::alive, before + 1);
    env_.DoString("made = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Counter::alive, before);
}

TEST_F(BridgeClass, AWeakObjectThatDiedFailsSafely) {
    auto owned = std::make_shared<Counter>(2);
    // The script gets a reference that does not keep the counter alive, so the owner decides when
    // it dies.
    env_.SetGlobal("w", std::weak_ptr<Counter>(owned));
    EXPECT_EQ(env_.Eval<int>("return w:Get()"), 2);
    // Read back as shared, it shares the owner's count (a binding may keep it).
    EXPECT_EQ(env_.GetGlobal<std::shared_ptr<Counter>>("w").use_count(), 2);
    // The shared pointer read back above was a temporary and is already gone, so this releases the
    // last owner and destroys the counter while w still exists in the script.
    owned.reset();
    EXPECT_EQ(ErrorOf("return w:Get()"),
              "[string \"chunk\"]:1: calling 'Get' on bad self (test.Counter object has been destroyed)");
    EXPECT_EQ(ErrorOf("return w.value"),
              "[string \"chunk\"]:1: calling 'value' on bad self (test.Counter object has been destroyed)");
    // Printing a dead object must not raise an error, unlike calling its methods or reading its
    // fields, so a script can still log it.
    EXPECT_EQ(env_.Eval<std::string>("return tostring(w)"), "test.Counter: destroyed");
}

TEST_F(BridgeClass, DerivedClassesInheritAndConvertToTheirBase) {
    env_.DoString("sq = CS.test.Square()");
    EXPECT_EQ(env_.Eval<std::string>("return sq:Kind()"), "square");  // inherited method, virtual dispatch
    EXPECT_EQ(env_.Eval<int>("return sq.sides"), 4);                  // inherited field
    EXPECT_EQ(env_.Eval<double>("return sq:Area(3)"), 9.0);
    // The pointer refers to the object owned by the script, so it stays usable only while the
    // global sq keeps that object alive.
    Shape* asShape = env_.GetGlobal<Shape*>("sq");
    ASSERT_NE(asShape, nullptr);
    EXPECT_EQ(asShape->Kind(), "square");
    // A base object is not a derived one.
    Shape plain;
    env_.SetGlobal("plain", &plain);
    // Conversion runs from derived to base only. A plain Shape asked for as a Square is refused
    // with an exception, and in the next check it is refused as self of a Square method.
    EXPECT_THROW(env_.GetGlobal<Square*>("plain"), script::ConversionError);
    EXPECT_EQ(ErrorOf("sq.Area(plain, 3)"),
              "[string \"chunk\"]:1: calling 'Area' on bad self (test.Square expected, got test.Shape)");
}

TEST_F(BridgeClass, ClassesNestUnderOtherClasses) {
    // If the static property Inner were found first, it would yield 0 and the call to Name on it
    // would fail.
    EXPECT_EQ(env_.Eval<std::string>("return CS.test.Outer.Name() .. ' ' .. CS.test.Outer.Inner.Name()"),
              "outer inner");
}

TEST_F(BridgeClass, ObjectsOfTypesWithoutABindingAreRefused) {
    // A local type that no registry can know. The push has to fail with an exception and leave
    // nothing half-built on the stack.
    struct Unbound {
        int x = 0;
    } u;
    EXPECT_THROW(env_.SetGlobal("u", &u), script::ConversionError);
    EXPECT_EQ(lua_gettop(env_.state()), 0);
}

TEST_F(BridgeClass, EnvironmentsInstallEveryClassOfTheirRegistry) {
    const script::ClassInfo* info = TestRegistry().Find("test.Counter");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->doc, "A counter object.");
    // Looking up by C++ type must lead to the very same entry as looking up by name, so the
    // pointers are compared.
    EXPECT_EQ(TestRegistry().Find(typeid(Counter)), info);
    // Dotted names are pasted into the script as they are, so "test.Outer.Inner" becomes a chain
    // of lookups and the nested class is covered as well.
    for (const auto& cls : TestRegistry().classes())
        EXPECT_TRUE(env_.Eval<bool>("return CS." + cls->name + " ~= nil")) << cls->name;
}

}  // namespace
