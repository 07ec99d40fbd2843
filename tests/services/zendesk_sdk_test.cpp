// ZendeskSDK over the headless support UI: the wake-up step, the instance,
// and the two screens it opens.
#include "bindings/all_bindings.h"
#include "engine/device_profile.h"
#include "engine/ui/template.h"
#include "sdk/headless_support_ui.h"
#include "services/support/zendesk_sdk.h"
#include "support/engine_steps.h"

#include <gtest/gtest.h>

using engine::LogLevel;

namespace {

// Opens the two support screens of ZendeskSDK on a small UI template and checks the result through
// the active flags and the device log. The "ref" entries point to objects by "id", and both
// screens start inactive, so an active one must have been opened. The behaviour makes its own copy
// of the template when it wakes, and its open calls work on that copy. The template therefore has
// to be set before its object is activated.
const char* kSupportUi = R"({
  "name": "ZendeskMain", "id": "root",
  "components": [{"type": "sdk.SupportMain", "controller": {"ref": "root"}},
                 {"type": "sdk.HeadlessSupportUi", "helpCenterScreen": {"ref": "help"},
                  "supportFormScreen": {"ref": "form"}}],
  "children": [{"name": "HelpCenter", "id": "help", "active": false},
               {"name": "RequestForm", "id": "form", "active": false}]
})";

class ZendeskSdkTest : public ::testing::Test {
protected:
    // The scripts of these suites see every class, as the game's do.
    const bool everyClass_ = (bindings::InstallAll(), true);
    support::TestEngine engine;
    std::shared_ptr<engine::ui::Template> ui = engine::ui::Template::Parse("ZendeskMain.json", kSupportUi);

    // Like a scene: the template set before the behaviour wakes.
    engine::Handle<ZendeskSDK> MakeSdk(const char* name) {
        // Adding the component to an active object would wake it at once, with no template set,
        // and Awake throws in that case. Switching the object off first delays waking until
        // SetActive(true).
        auto o = engine::GameObject::Create(name);
        o->SetActive(false);
        auto sdk = o->AddComponent<ZendeskSDK>();
        sdk->zendeskMainPrefabs = ui;
        o->SetActive(true);
        return sdk;
    }
};

TEST_F(ZendeskSdkTest, WakingMakesASurvivingCopyAndTheFirstIsTheInstance) {
    auto first = MakeSdk("A");
    // A second behaviour still wakes fully and keeps its own UI copy; it just does not take over
    // as the instance.
    auto second = MakeSdk("B");
    EXPECT_EQ(ZendeskSDK::Instance().get(), first.get());
    ASSERT_TRUE(first->zendeskMainGo);
    ASSERT_TRUE(second->zendeskMainGo);
    EXPECT_NE(first->zendeskMainGo.get(), second->zendeskMainGo.get()) << "each makes its own copy";
    EXPECT_TRUE(first->zendeskMainGo->survivesSceneLoad());
    EXPECT_EQ(first->zendeskMain.get(), first->zendeskMainGo->GetComponent<sdk::SupportMain>().get());

    // Taken now because `first` cannot be used to reach the copy once the scene load has destroyed
    // it.
    auto copy = first->zendeskMainGo;
    engine->LoadScene("Next");
    engine.StepFrames(1);
    EXPECT_TRUE(copy.alive()) << "the UI copy survives the scene load";
    EXPECT_FALSE(first.alive()) << "the behaviour's own object goes with the scene";
    // The first instance is gone: the next to wake takes its place.
    auto third = MakeSdk("C");
    EXPECT_EQ(ZendeskSDK::Instance().get(), third.get());
}

TEST_F(ZendeskSdkTest, TheTwoScreensOpenAndTheFormGetsNoTags) {
    auto sdk = MakeSdk("Support");
    // Children come in template order: 0 is HelpCenter, 1 is RequestForm.
    auto help = sdk->zendeskMainGo->children().at(0);
    auto form = sdk->zendeskMainGo->children().at(1);
    sdk->OpenHelpCenter();
    EXPECT_TRUE(help->activeSelf());
    EXPECT_FALSE(form->activeSelf());
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "device: support help center opened on HelpCenter"));
    sdk->OpenSupport();
    EXPECT_TRUE(form->activeSelf());
    EXPECT_TRUE(engine.log().Has(LogLevel::Info, "device: support request form opened on RequestForm, tags \"\""));
}

// The profile can make the support UI fail, as the device's own calls can:
// the failure reaches the caller.
TEST(ZendeskSdkFaults, AFaultedScreenFailsToTheCaller) {
    bindings::InstallAll();
    // Accepts any content under "throws", so the profile parses without further checks.
    const engine::DeviceProfileSection sections[] = {{"throws", [](const nlohmann::json&, engine::ProfileCheck&) {}}};
    auto device = std::make_shared<engine::DeviceProfile>(engine::DeviceProfile::FromJson(
        {{"throws", {{"sdk.SupportUi.OpenHelpCenter", "java.lang.IllegalStateException"}}}}, sections, "device.json"));
    // The device must be in the options before the engine is built, which is why this test does
    // without the fixture and its default engine.
    support::TestEngine engine([&](engine::EngineOptions& o) { o.device = device; });
    auto o = engine::GameObject::Create("Zendesk");
    o->SetActive(false);
    auto sdk = o->AddComponent<ZendeskSDK>();
    sdk->zendeskMainPrefabs = engine::ui::Template::Parse("ZendeskMain.json", kSupportUi);
    o->SetActive(true);
    // A try block instead of EXPECT_THROW, because the message is checked too: the exception class
    // from the profile, then the name of the faulted call.
    try {
        sdk->OpenHelpCenter();
        ADD_FAILURE() << "the faulted call did not fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "java.lang.IllegalStateException: simulated by the device profile (sdk.SupportUi.OpenHelpCenter)");
    }
    // Faults go by call name, so the other screen still opens on the same object.
    sdk->OpenSupport();  // not faulted
    EXPECT_TRUE(
        engine.log().Has(engine::LogLevel::Info, "device: support request form opened on RequestForm, tags \"\""));
}

TEST_F(ZendeskSdkTest, WithoutTheTemplateOrBeforeWakingTheCallsFail) {
    auto o = engine::GameObject::Create("Bare");
    o->SetActive(false);
    auto sdk = o->AddComponent<ZendeskSDK>();
    // The object was never activated, so Awake has not run and there is no UI copy to open a
    // screen on.
    EXPECT_THROW(sdk->OpenHelpCenter(), std::logic_error);
    EXPECT_THROW(sdk->OpenSupport(), std::logic_error);
    // Called by hand, Awake fails as well, since zendeskMainPrefabs was never set.
    EXPECT_THROW(sdk->Awake(), std::logic_error);
}

}  // namespace
