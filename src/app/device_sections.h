// The device-profile sections `virelune run --device FILE` knows: one per
// subsystem that simulates part of the device. A key outside them stops the
// run with the file and the key.
#pragma once

#include "engine/device_profile.h"

#include <vector>

namespace app {

std::vector<engine::DeviceProfileSection> DeviceSections();

}  // namespace app
