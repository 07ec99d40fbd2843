// The SDK stand-ins' device-profile sections: what they accept, what they
// refuse (naming the key), and the defaults of what a profile leaves out.
#include "engine/device_profile.h"
#include "sdk/ad_mediation.h"
#include "sdk/firebase_analytics.h"
#include "sdk/headless_ad_mediation.h"
#include "sdk/headless_firebase_analytics.h"
#include "sdk/headless_thinking_data.h"
#include "sdk/thinking_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The sections handed to the profile parser decide which top-level keys the cases below can use:
// ironsource, firebase and thinkingdata.
std::vector<engine::DeviceProfileSection> Sections() {
    return {sdk::IronSourceDeviceSection(), sdk::FirebaseDeviceSection(), sdk::ThinkingDataDeviceSection()};
}

// Turns the result of a parse into text, so one table can hold accepted and refused profiles
// alike. Only DeviceProfileError is caught: a typing mistake in a case's JSON raises the JSON
// library's own exception, which fails the test instead of passing for a refusal.
std::string Problem(const char* json) {
    try {
        engine::DeviceProfile::FromJson(nlohmann::json::parse(json), Sections(), "device.json");
    } catch (const engine::DeviceProfileError& e) {
        return e.what();
    }
    return "accepted";
}

// Whole messages are compared, so the wording and the order of the listed choices are fixed here
// too. A message gives the file name, then the path to the key with array positions counted from
// 0: a negative seconds in the second show is reported at ironsource.shows.1.seconds. The first
// case shows what must stay allowed, such as null for ad_unit and revenue and a check of 0
// seconds.
TEST(SdkDeviceSections, RefuseWhatTheyDoNotKnowByKey) {
    const struct {
        const char* json;
        const char* problem;
    } cases[] = {
        {R"({"ironsource": {"rewarded_available": true, "interstitial_load": "failed",
             "shows": [{"outcome": "closed", "seconds": 0.5,
                        "impressions": [{"ad_unit": null, "revenue": null, "ad_network": "x", "precision": "BID"}]}]},
             "firebase": {"dependency_status": "UnavailableMissing", "check_seconds": 0},
             "thinkingdata": {"ask_on": "caller"}})",
         "accepted"},
        {R"({"ironsource": {"rewarded": true}})", "device.json: ironsource.rewarded: unknown key"},
        {R"({"ironsource": {"rewarded_available": "yes"}})",
         "device.json: ironsource.rewarded_available: expected true or false"},
        {R"({"ironsource": {"shows": [{"outcome": "skipped"}]}})",
         "device.json: ironsource.shows.0.outcome: expected one of rewarded, closed, failed"},
        {R"({"ironsource": {"shows": [{}, {"seconds": -1}]}})",
         "device.json: ironsource.shows.1.seconds: must not be negative"},
        {R"({"ironsource": {"shows": [{"impressions": [{"revenue": "lots"}]}]}})",
         "device.json: ironsource.shows.0.impressions.0.revenue: expected a number"},
        {R"({"ironsource": {"shows": [{"impressions": [{"unit": "x"}]}]}})",
         "device.json: ironsource.shows.0.impressions.0.unit: unknown key"},
        {R"({"firebase": {"dependency_status": "Broken"}})",
         "device.json: firebase.dependency_status: expected one of Available, UnavailableDisabled, UnavailableInvalid, "
         "UnavailableMissing, UnavailablePermission, UnavailableUpdating, UnavailableUpdaterequired, UnavailableOther"},
        {R"({"firebase": {"check_seconds": "1"}})", "device.json: firebase.check_seconds: expected a number"},
        {R"({"thinkingdata": {"ask_on": "ui_thread"}})",
         "device.json: thinkingdata.ask_on: expected one of sdk_thread, caller"},
        {R"({"thinkingdata": []})", "device.json: thinkingdata: expected an object"},
    };
    for (const auto& c : cases) EXPECT_EQ(Problem(c.json), c.problem) << c.json;
}

TEST(SdkDeviceSections, WhatAProfileLeavesOutTakesTheDefaults) {
    // FromSection takes the inside of a section, so there is no "ironsource" key around it. The
    // first show gives only an outcome and the second only impressions, so each one shows the
    // defaults of what the other sets.
    const auto ads = sdk::AdMediationScript::FromSection(nlohmann::json::parse(R"({
        "shows": [{"outcome": "failed"}, {"impressions": [{"ad_unit": "Banner", "revenue": null}]}]})"));
    EXPECT_TRUE(ads.rewardedAvailable);
    EXPECT_TRUE(ads.interstitialLoads);
    ASSERT_EQ(ads.shows.size(), 2u);
    EXPECT_EQ(ads.shows[0].outcome, sdk::ScriptedShow::Outcome::Failed);
    EXPECT_EQ(ads.shows[1].outcome, sdk::ScriptedShow::Outcome::Rewarded);
    EXPECT_EQ(ads.shows[1].seconds, 1.0);
    ASSERT_EQ(ads.shows[1].impressions.size(), 1u);
    const auto& imp = ads.shows[1].impressions[0];
    EXPECT_EQ(imp.adUnit, "Banner");
    // A null revenue is kept as no value; it is neither refused nor turned into a number.
    EXPECT_EQ(imp.revenue, std::nullopt);
    EXPECT_EQ(imp.adNetwork, "ironSource");
    EXPECT_EQ(imp.precision, "BID");
    // Leaving out the impressions gives a list of one, not an empty list, even for a show whose
    // outcome is failed.
    EXPECT_EQ(ads.shows[0].impressions.size(), 1u);  // the default impression

    // An empty object is a valid section, and every field then takes its default.
    const auto firebase = sdk::FirebaseScript::FromSection(nlohmann::json::object());
    EXPECT_EQ(firebase.status, sdk::DependencyStatus::Available);
    EXPECT_DOUBLE_EQ(firebase.checkSeconds, 0.2);
    // With ask_on left out, the choice is not "caller".
    EXPECT_FALSE(sdk::ThinkingDataScript::FromSection(nlohmann::json::object()).askOnCaller);
}

}  // namespace
