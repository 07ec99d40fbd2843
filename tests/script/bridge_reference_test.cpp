// The script author's reference is generated from the registrations: every
// class and member appears with its signature and doc text.
#include "script/bridge/reference.h"
#include "script/bridge/registration.h"
#include "base/action.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Sample {
    int Size() const { return 3; }
    std::string name;
};
// Adds no members of its own, so whatever its section lists comes from the registration below.
struct Derived : Sample {};

// The registry is static and is filled by the initializer of a second static, which runs once.
// Later calls, such as the two or more in the test, get the same registry without registering the
// classes again.
const script::Registry& SampleRegistry() {
    static script::Registry r;
    static bool built = [] {
        // Sample is registered before Derived, the reverse of name order, so the order check at
        // the end can only pass if the generator sorts.
        r.Class<Sample>("demo.Sample", "A sample class.")
            .Constructor<>("A new sample.")
            .Static("Join", "Joins texts.", [](script::VarArgs<std::string> p) { return p.empty() ? "" : p[0]; })
            .Static("Load", "Loads, then calls back.", [](std::string, Action<std::string>) {})
            .Static("Load", "Loads with headers.",
                    [](std::string, std::map<std::string, std::string>, Action<std::string>) {})
            .StaticProperty("root", "The root | with a bar.", [] { return std::string("/"); })
            .Constant("isAndroid", "A flag.", true)
            .Method("Size", "How big.", &Sample::Size)
            .Field("name", "Its name.", &Sample::name);
        // Self returns a pointer, and the reference shows the registered class name, demo.Derived,
        // as its result type.
        r.Class<Derived>("demo.Derived", "Derives.").Base<Sample>().Method("Self", "Itself.", [](Derived& d) {
            return &d;
        });
        return true;
    }();
    (void)built;
    return r;
}

TEST(BridgeReference, ListsEveryClassAndMemberWithSignatureAndDoc) {
    const std::string md = script::GenerateReference(SampleRegistry());
    // These are fragments, not the whole text. A bare bar would end a Markdown table cell, so the
    // one in the doc text is expected with a backslash. The link target is the heading
    // "CS.demo.Derived" in lower case without its dots.
    const char* expected[] = {
        "- [demo.Derived](#csdemoderived): Derives.",
        "## CS.demo.Sample",
        "A sample class.",
        "| `CS.demo.Sample()` | `demo.Sample` | A new sample. |",
        "| `CS.demo.Sample.Join(string...)` | `string` | Joins texts. |",
        "| `CS.demo.Sample.Load(string, function(string))` |  | Loads, then calls back. |",
        "| `CS.demo.Sample.Load(string, {[string]=string}, function(string))` |  | Loads with headers. |",
        "| `CS.demo.Sample.root` | `string` | read | The root \\| with a bar. |",
        "| `CS.demo.Sample.isAndroid` | `boolean` | read | A flag. |",
        "| `obj:Size()` | `integer` | How big. |",
        "| `obj.name` | `string` | read, write | Its name. |",
        "Inherits the members of `CS.demo.Sample`.",
        "| `obj:Self()` | `demo.Derived` | Itself. |",
    };
    // A missing fragment prints the whole reference, so the actual wording can be compared at
    // once.
    for (const char* line : expected) EXPECT_NE(md.find(line), std::string::npos) << line << "\n---\n" << md;
    // Classes in name order; the same registrations give the same text.
    EXPECT_LT(md.find("## CS.demo.Derived"), md.find("## CS.demo.Sample"));
    EXPECT_EQ(md, script::GenerateReference(SampleRegistry()));
}

}  // namespace
