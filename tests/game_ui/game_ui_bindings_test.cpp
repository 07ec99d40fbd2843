// What scripts see of the UI: a list built from a template and a render
// function, the gradient and the relays, through CS.
#include "bindings/all_bindings.h"
#include "engine/ui/event_system.h"
#include "script/bridge/lua_env.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

namespace {

// Runs Lua chunks against the bound UI classes and reads the outcome back as C++ values. Member
// order matters: the bindings are installed first, then the engine is built, then the Lua
// environment. A test runs a script that builds objects, steps a frame so that the engine handles
// starts and pointer input, and then evaluates short expressions. Run and Eval share one
// environment, so whatever a script is to hand to a later call must be a global.
class UiBindings : public ::testing::Test {
protected:
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    support::TestEngine engine;
    script::LuaEnv env;
    void Run(const std::string& code) { env.DoString(code); }
    template <typename T>
    T Eval(const std::string& code) {
        return env.Eval<T>(code);
    }
};

// A list of 1000 rows, 120 high, in an 1080 by 600 view.
const char* kScreen = R"LUA(
local T = CS.engine.ui.Template
screen = T.Parse("Screen.json", [[{
  "name": "Canvas", "components": [{"type": "engine.ui.Canvas"}],
  "children": [
    {"name": "Row", "id": "row", "active": false,
     "components": [{"type": "engine.ui.RectTransform", "anchorMin": [0, 1], "anchorMax": [0, 1], "pivot": [0, 1],
                     "sizeDelta": [1080, 120]}],
     "children": [{"name": "Label", "components": [
        {"type": "engine.ui.RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
        {"type": "engine.ui.Text", "fontSize": 40}, {"type": "UICustomTextGradient"}]}]},
    {"name": "List", "components": [
       {"type": "engine.ui.RectTransform", "anchorMin": [0, 1], "anchorMax": [0, 1], "pivot": [0, 1], "sizeDelta": [1080, 600]},
       {"type": "engine.ui.Image", "color": [0.2, 0.2, 0.2, 1]},
       {"type": "engine.ui.ScrollRect", "content": {"ref": "content"}, "horizontal": false},
       {"type": "Assets.UI.ScrollList", "item": {"ref": "row"}, "maxPerLine": 1}],
     "children": [{"name": "Content", "id": "content"}]}
  ]}]])
root = screen:Instantiate()
local listObject = CS.engine.GameObject.Find("List")
list = listObject:GetComponent("Assets.UI.ScrollList")
rendered = {}
list.onItemRender = function(index, item)
  rendered[#rendered + 1] = index
  item.gameObject:GetChildren()[1]:GetComponent("engine.ui.Text").text = "Entry " .. index
end
list:SetItem(CS.engine.GameObject.FindIncludingInactive("Row"))
list.ChildCount = 1000
)LUA";

TEST_F(UiBindings, AScriptBuildsAListFromATemplateAndARenderFunction) {
    Run(kScreen);
    engine.StepFrames(1);  // the list starts
    // The view of 600 holds 600 / 120 = 5 rows, and one more is kept for the row entering. With
    // one item per line the pool has the same size.
    EXPECT_EQ(Eval<int>("return list.totalCount"), 6);
    EXPECT_EQ(Eval<int>("return list.poolSize"), 6);
    EXPECT_EQ(Eval<int>("return list.ChildCount"), 1000);
    // Drag the list up by two and a half rows.
    auto& es = engine::ui::EventSystem::current();
    // The first move, of 20 pixels, gets the drag going; the next covers 300, which is 300 / 120 =
    // 2.5 rows.
    es.InjectPointer({engine::ui::PointerInput::Kind::Down, 0, {500, 1500}});
    es.InjectPointer({engine::ui::PointerInput::Kind::Move, 0, {500, 1520}});
    es.InjectPointer({engine::ui::PointerInput::Kind::Move, 0, {500, 1820}});
    es.InjectPointer({engine::ui::PointerInput::Kind::Up, 0, {500, 1820}});
    // Drops the indices recorded by the first layout. The render function looks up the global at
    // each call, so it appends to this new table.
    Run("rendered = {}");
    engine.StepFrames(1);
    EXPECT_EQ(Eval<int>("return list.scrollLineIndex"), 2);
    EXPECT_EQ(Eval<std::string>("return table.concat(rendered, ',')"), "6,7");
    // A list item carries its index as its object name, which is how Find reaches it. Lua counts
    // from 1, so the first child is the label.
    EXPECT_EQ(
        Eval<std::string>("return CS.engine.GameObject.Find('7'):GetChildren()[1]:GetComponent('engine.ui.Text').text"),
        "Entry 7");
}

TEST_F(UiBindings, ScriptsReachTheListenerTheSliderAndTheRelays) {
    Run(R"LUA(
      canvas = CS.engine.GameObject("Canvas")
      canvas:AddComponent("engine.ui.Canvas")
      button = CS.engine.GameObject("Button")
      local t = CS.engine.ui.RectTransform.Of(button)
      t:SetParent(canvas, false)
      t.sizeDelta = {x = 200, y = 200}
      button:AddComponent("engine.ui.Image")
      clicked = nil
      CS.Util.UIEventListener.Get(button).onClick = function(go) clicked = go.name end
      slider = button:AddComponent("SliderEx")
      slider.maxValue = 10
      changes = 0
      slider:AddValueChangedListener(function(v) changes = changes + 1 end)
      slider.immediateValue = 4
      relay = button:AddComponent("DragDropEvents")
      dropped = nil
      relay.OnDropAction = function(e) dropped = e.position.x end
      local e = CS.engine.ui.PointerEventData()
      e.position = {x = 12, y = 34}
      relay:OnDrop(e)
      CS.engine.ui.EventSystem.PointerDown(0, 540, 960)
      CS.engine.ui.EventSystem.PointerUp(0, 540, 960)
    )LUA");
    // The press and release injected at the end of the script are handled in this frame; the drop
    // was already delivered by the direct OnDrop call.
    engine.StepFrames(1);
    EXPECT_EQ(Eval<std::string>("return clicked"), "Button");
    // The script left the slider at 4, so 5, half of maxValue, can only come from the press.
    EXPECT_EQ(Eval<double>("return slider.immediateValue"), 5) << "the press at its middle moved it";
    EXPECT_EQ(Eval<int>("return changes"), 1) << "only the press moved it with notification";
    EXPECT_EQ(Eval<double>("return dropped"), 12);
    EXPECT_EQ(Eval<double>("return CS.engine.ui.Screen.width"), 1080);
}

TEST_F(UiBindings, ATemplateCountsItemsPerLineBelowOneAsOne) {
    Run(R"(
local t = CS.engine.ui.Template.Parse("List.json", [[{"name": "L",
  "components": [{"type": "Assets.UI.ScrollList", "maxPerLine": -2}]}]])
list = t:Instantiate():GetComponent("Assets.UI.ScrollList")
)");
    // Read straight after Instantiate with no frame stepped, so the limit already holds when the
    // template's values are applied.
    EXPECT_EQ(Eval<int>("return list.MaxPerLine"), 1);
}

TEST_F(UiBindings, ATemplateAtFaultIsALuaErrorNamingThePlace) {
    // An error raised inside the chunk leaves DoString as a C++ LuaError. Parse and Instantiate
    // stand in one chunk, so the test accepts the error from either.
    try {
        Run(R"(CS.engine.ui.Template.Parse("Bad.json", '{"components": [{"type": "Nope"}]}'):Instantiate())");
        FAIL() << "no error";
    } catch (const script::LuaError& e) {
        // Searches for the text instead of comparing the whole message, as Lua may put its own
        // position before it. The place reads as template name, path inside the JSON, then the
        // reason.
        EXPECT_NE(std::string(e.what()).find("Bad.json: components[0].type: unknown component Nope"), std::string::npos)
            << e.what();
    }
}

}  // namespace
