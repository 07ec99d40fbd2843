// Scene templates: copies with their fields and references, nested
// templates, copies of live objects, and templates at fault, which create
// nothing and say where the fault is.
#include "engine/asset_archive.h"
#include "engine/engine.h"
#include "engine/ui/scroll_rect.h"
#include "engine/ui/template.h"
#include "engine/ui/template_types.h"
#include "engine/ui/text.h"
#include "support/engine_steps.h"
#include "support/ui_scene.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace engine::ui;

namespace {

// Records what its fields held when it woke.
struct Probe : engine::Behaviour {
    int value = 0;
    engine::Handle<engine::GameObject> target;
    std::shared_ptr<Template> prefab;
    // Starts at -1, which no test here gives to value, so an object that never woke is told apart
    // from one that woke with 0.
    int valueAtAwake = -1;
    void Awake() override { valueAtAwake = value; }
};

// Builds object trees from JSON templates or live objects and checks the copies. SetUp registers
// the test's own component as test.Probe; Template::Parse or Load then gives a template, and
// Instantiate copies it into the running engine. Bad input ends in a TemplateError from either
// step, and the engine's object count shows that nothing was left behind.
class UiTemplate : public ::testing::Test {
protected:
    // Runs before each test, so the registration is repeated when tests share a process and must
    // stand being made again.
    void SetUp() override {
        TemplateTypes::Global()
            .Type<Probe>("test.Probe")
            .Field("value", &Probe::value)
            .Field("target", &Probe::target)
            .Field("prefab", &Probe::prefab);
    }
    support::TestEngine engine;
    engine::Handle<engine::GameObject> canvas = support::MakeCanvas(1000, 1000);
};

// References go by id, not by name, and both point at objects further down the text, so they can
// be settled only once the children are known. They differ in kind: the probe takes the object
// itself, the scroll view a component of it.
const char* kList = R"({
  "name": "List", "id": "list",
  "components": [
    {"type": "engine.ui.RectTransform", "sizeDelta": [300, 400], "anchorMin": [0, 1], "anchorMax": [0, 1]},
    {"type": "engine.ui.ScrollRect", "content": {"ref": "content"}, "horizontal": false},
    {"type": "test.Probe", "value": 7, "target": {"ref": "label"}}
  ],
  "children": [
    {"name": "Content", "id": "content", "children": [
      {"name": "Label", "id": "label", "active": false,
       "components": [{"type": "engine.ui.Text", "text": "hi", "fontSize": 20, "alignment": "MiddleCenter",
                       "color": [1, 0, 0, 1]}]}
    ]}
  ]
})";

TEST_F(UiTemplate, ACopyHasItsFieldsAndReferencesBeforeItWakes) {
    auto t = Template::Parse("List.json", kList);
    auto copy = t->Instantiate(canvas);
    EXPECT_EQ(copy->name(), "List");
    EXPECT_EQ(copy->parent().get(), canvas.get());
    auto probe = copy->GetComponent<Probe>();
    ASSERT_TRUE(probe);
    // Awake has run by the time Instantiate returns; 7 instead of 0 or -1 means the field was set
    // first.
    EXPECT_EQ(probe->valueAtAwake, 7);
    auto content = copy->children().at(0);
    auto label = content->children().at(0);
    EXPECT_EQ(probe->target.get(), label.get());
    EXPECT_EQ(copy->GetComponent<ScrollRect>()->content.get(), RectTransform::Of(*content).get());
    EXPECT_FALSE(copy->GetComponent<ScrollRect>()->horizontal);
    EXPECT_FALSE(label->activeSelf());
    auto text = label->GetComponent<Text>();
    EXPECT_EQ(text->text, "hi");
    EXPECT_EQ(text->alignment, TextAnchor::MiddleCenter);
    EXPECT_EQ(text->color, (Color{1, 0, 0, 1}));
    EXPECT_EQ(RectTransform::Of(*copy)->sizeDelta, (Vector2{300, 400}));

    // A second copy is a tree of its own.
    auto other = t->Instantiate();
    // Neither values nor references may be shared, as references would be if they were resolved
    // once per template instead of once per copy.
    other->GetComponent<Probe>()->value = 99;
    EXPECT_EQ(probe->value, 7);
    EXPECT_NE(other->GetComponent<Probe>()->target.get(), label.get());
}

TEST_F(UiTemplate, NestedTemplatesAndTemplateFieldsComeFromTheSameArchive) {
    // Row names itself in a field. That is no endless nesting, because the field keeps the
    // template and makes no copy; a child entry naming its own template is refused in the fault
    // cases below. Keys beside a template entry apply to that copy alone: the first gets a new
    // name, the second is turned off.
    const std::string archivePath = engine.dir().WriteZip(
        "ui.unity3d", {{"Assets/UI/Row.json", R"({"name": "Row", "components": [{"type": "test.Probe", "value": 3,
                                   "prefab": {"template": "Assets/UI/Row.json"}}]})"},
                       {"Assets/UI/Screen.json", R"({"name": "Screen", "children": [
              {"template": "Assets/UI/Row.json", "name": "First"},
              {"template": "Assets/UI/Row.json", "active": false}]})"}});
    auto archive = engine::AssetArchive::LoadFromFile(archivePath);
    auto screen = Template::Load(archive, "Assets/UI/Screen.json");
    auto copy = screen->Instantiate();
    const auto rows = copy->children();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->name(), "First");
    EXPECT_EQ(rows[1]->name(), "Row");
    EXPECT_FALSE(rows[1]->activeSelf());
    // A template whose field names itself: the field holds the template.
    auto prefab = rows[0]->GetComponent<Probe>()->prefab;
    ASSERT_TRUE(prefab);
    EXPECT_EQ(prefab->name(), "Assets/UI/Row.json");
    EXPECT_EQ(prefab->Instantiate()->GetComponent<Probe>()->value, 3);
}

TEST_F(UiTemplate, TemplatesAtFaultCreateNothingAndNameThePlace) {
    // The last cases sit past what a type can hold: 3.3e333 is too big for a double, 1e39 for a
    // float, 9223372036854775808 is one more than a signed 64-bit integer takes, and -2147483649
    // one less than a 32-bit one. 4294967296 is 2 to the 32nd, which cut to 32 bits would become 0
    // instead of being refused.
    const struct {
        const char* json;
        // Looked for anywhere in the error text, so a case may leave out the T.json prefix or a
        // long list at the end. Columns count from 1: the first case is nine characters long, and
        // its fault is reported at column 10.
        const char* message;
    } cases[] = {
        {"{\"name\": ", "T.json: line 1, column 10: malformed JSON"},
        {"{\n  \"name\": \"A\",\n  \"active\": tru\n}",
         "T.json: line 3, column 16: malformed JSON in value: invalid literal"},
        {"[1, 2]", "T.json: expected an object at the top, got a list"},
        {R"({"components": [{"type": "engine.ui.Nope"}]})",
         "T.json: components[0].type: unknown component engine.ui.Nope"},
        {R"({"children": [{"components": [{"type": "engine.ui.Text", "size": 3}]}]})",
         "T.json: children[0].components[0].size: unknown field of engine.ui.Text; its fields: color, raycastTarget, "
         "text, fontSize, lineSpacing, alignment, wrap"},
        // A slip of case or a letter or two: the nearest name is suggested.
        {R"({"components": [{"type": "engine.ui.Text", "FontSize": 3}]})",
         "components[0].FontSize: unknown field of engine.ui.Text (did you mean \"fontSize\"?); its fields: "},
        {R"({"components": [{"type": "engine.ui.Imgae"}]})",
         "unknown component engine.ui.Imgae (did you mean \"engine.ui.Image\"?); the components templates know: "},
        {R"({"componets": []})", "T.json: componets: unknown key (did you mean \"components\"?); the keys: name, id"},
        {R"({"components": [{"type": "engine.ui.Text", "fontSize": "big"}]})",
         "T.json: components[0].fontSize: expected a whole number, got a text"},
        {R"({"components": [{"type": "engine.ui.Image", "color": [1, 0]}]})",
         "T.json: components[0].color: expected [r, g, b, a], got a list"},
        {R"({"components": [{"type": "test.Probe", "target": {"ref": "ghost"}}]})",
         "T.json: components[0].target: no object with the id \"ghost\" in this template"},
        {R"({"components": [{"type": "engine.ui.ScrollRect", "content": {"ref": "me"}}], "id": "me",
             "children": [{"id": "me"}]})",
         "T.json: children[0].id: the id \"me\" is used twice"},
        {R"({"id": "x", "components": [{"type": "engine.ui.Canvas", "worldCamera": {"ref": "x"}}]})",
         "T.json: components[0].worldCamera: the object x has no component of the field's type"},
        {R"({"children": [{"template": "T.json"}]})",
         "T.json: children[0].template: the template T.json contains itself"},
        {R"({"children": [{"template": "Other.json"}]})", "T.json: children[0].template: no template Other.json"},
        {R"({"colour": 1})", "T.json: colour: unknown key"},
        {R"({"components": [{"type": "engine.ui.Text", "alignment": "Sideways"}]})",
         "T.json: components[0].alignment: expected a number or one of UpperLeft"},
        // Numbers no field can hold.
        {R"({"components": [{"type": "test.Probe", "value": 3.3e333}]})", "T.json: malformed JSON"},
        {R"({"components": [{"type": "test.Probe", "value": 9223372036854775808}]})",
         "T.json: components[0].value: expected a whole number from -2147483648 to 2147483647"},
        {R"({"components": [{"type": "test.Probe", "value": -2147483649}]})",
         "T.json: components[0].value: expected a whole number from"},
        {R"({"components": [{"type": "engine.ui.Image", "color": [1, 0, 0, 1e39]}]})",
         "T.json: components[0].color: expected [r, g, b, a] of numbers"},
        {R"({"components": [{"type": "engine.ui.Text", "alignment": 4294967296}]})",
         "T.json: components[0].alignment: expected a number"},
    };
    for (const auto& c : cases) {
        const auto before = engine->objectCount();
        try {
            // Parsing and copying share one try because either may find the fault. The name T.json
            // matters: messages start with it, and the self-containing case refers to it.
            Template::Parse("T.json", c.json)->Instantiate();
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos) << e.what();
        }
        EXPECT_EQ(engine->objectCount(), before) << c.json;
    }
}

// `levels` objects, each the only child of the one before; the innermost is `inner`.
std::string Nested(int levels, const std::string& inner = "{}") {
    std::string s;
    // Starts at 1 because inner is itself a level: Nested(3) writes two wrappers around it, and
    // Nested(1) is inner alone.
    for (int i = 1; i < levels; ++i) s += R"({"children": [)";
    s += inner;
    for (int i = 1; i < levels; ++i) s += "]}";
    return s;
}

// Every pass over a tree recursed and built each node's path from its
// parent's: a deep one cost memory and time with the square of its depth,
// then the stack.
TEST_F(UiTemplate, NestingDeeperThanTheBoundIsRefusedAtOnce) {
    auto deepest = Template::Parse("T.json", Nested(256))->Instantiate();
    EXPECT_TRUE(deepest);
    engine::Object::Destroy(deepest);
    engine.StepFrames();

    std::map<std::string, std::shared_ptr<Template>> archive;
    // Looks in the map when called, so Inner.json can be added after the loader is made. A name
    // that is not in the map gives a null template.
    const Template::Loader loader = [&](const std::string& entry) { return archive[entry]; };
    archive["Inner.json"] = Template::Parse("Inner.json", Nested(100), loader);
    // Two bounds are at work. Nested(257) opens 2 * 256 + 1 = 513 brackets, below 544, and so
    // meets the limit on objects; 200000 levels go far past 544. In the last case each part is
    // within 256, but a tree of 100 takes the place of the innermost of 200 objects, making 199 +
    // 100 = 299, and the message must give a path inside Inner.json.
    const struct {
        std::string name;
        std::string json;
        const char* message;
    } cases[] = {
        {"one too many", Nested(257), "objects nest deeper than 256 levels"},
        {"far too many", Nested(200000), "T.json: nested deeper than 544 levels"},
        {"through a nested template", Nested(200, R"({"template": "Inner.json"})"),
         "Inner.json: children[0].children[0]"},
    };
    const auto before = engine->objectCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Template::Parse("T.json", c.json, loader)->Instantiate();
            ADD_FAILURE() << "accepted";
        } catch (const TemplateError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos) << e.what();
        }
        EXPECT_EQ(engine->objectCount(), before);
    }
}

TEST_F(UiTemplate, ALiveCopyRemapsInnerReferencesAndKeepsOuterOnes) {
    auto outside = engine::GameObject::Create("Outside");
    auto root = support::MakeRect(canvas, "Item", 10, 20, 100, 50);
    auto child = support::MakeRect(root, "Icon", 0, 0, 10, 10);
    auto probe = root->AddComponent<Probe>();
    probe->value = 5;
    // Points inside the tree being copied, so the copy must aim at its own Icon; otherwise a
    // change made through the copy would reach the original. The child's probe points out of the
    // tree, where nothing is copied, so its reference must survive unchanged.
    probe->target = child;
    auto far = child->AddComponent<Probe>();
    far->target = outside;

    auto copy = Instantiate(*root, canvas);
    EXPECT_EQ(copy->name(), "Item(Clone)");
    EXPECT_EQ(copy->parent().get(), canvas.get());
    EXPECT_EQ(RectTransform::Of(*copy)->position(), RectTransform::Of(*root)->position());
    auto copiedChild = copy->children().at(0);
    EXPECT_EQ(copy->GetComponent<Probe>()->target.get(), copiedChild.get()) << "inside: the copy's own child";
    EXPECT_EQ(copiedChild->GetComponent<Probe>()->target.get(), outside.get()) << "outside: the same object";
    EXPECT_EQ(copy->GetComponent<Probe>()->value, 5);
}

}  // namespace
