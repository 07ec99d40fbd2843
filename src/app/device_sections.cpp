/*
 * Gathers the device-profile sections of the SDK, platform and account code into one new list on
 * each call, the three single SDK sections first.
 */
#include "app/device_sections.h"

#include "platform/device_sections.h"
#include "sdk/ad_mediation.h"
#include "sdk/firebase_analytics.h"
#include "sdk/sdk_faults.h"
#include "sdk/thinking_data.h"
#include "services/accounts/device_sections.h"

namespace app {

std::vector<engine::DeviceProfileSection> DeviceSections() {
    std::vector<engine::DeviceProfileSection> sections = {
        sdk::IronSourceDeviceSection(),
        sdk::FirebaseDeviceSection(),
        sdk::ThinkingDataDeviceSection(),
    };
    // The fault keys come from the SDK code and are passed in here, which joins the two at this
    // level.
    for (auto& s : platform::AndroidDeviceSections(sdk::SdkFaultKeys())) sections.push_back(std::move(s));
    for (auto& s : platform::IosDeviceSections()) sections.push_back(std::move(s));
    for (auto& s : services::AccountDeviceSections()) sections.push_back(std::move(s));
    return sections;
}

}  // namespace app
