#include "app/device_sections.h"

#include "sdk/ad_mediation.h"
#include "sdk/firebase_analytics.h"
#include "sdk/thinking_data.h"

namespace app {

std::vector<engine::DeviceProfileSection> DeviceSections() {
    return {
        sdk::IronSourceDeviceSection(),
        sdk::FirebaseDeviceSection(),
        sdk::ThinkingDataDeviceSection(),
    };
}

}  // namespace app
