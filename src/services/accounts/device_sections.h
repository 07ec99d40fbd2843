// The device-profile sections of the sign-in and purchase services the
// simulated device offers (docs/device.md lists every key with its default).
#pragma once

#include "engine/device_profile.h"

#include <vector>

namespace services {

// google_sign_in, huawei_account, huawei_iap.
std::vector<engine::DeviceProfileSection> AccountDeviceSections();

}  // namespace services
