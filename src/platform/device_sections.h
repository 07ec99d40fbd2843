// The device profile's sections that the platform simulates (docs/device.md
// lists every key with its default). The command assembles them with every
// other subsystem's sections (src/app/device_sections.cpp).
#pragma once

#include "engine/device_profile.h"

#include <string>
#include <vector>

namespace platform {

// sdk_int, package, installed_packages, locale, intent_extras, resources,
// obb_dir, screen, google_play_status, push_token, push_token_after_seconds,
// notification_permission, dialogs, throws.
// `otherFaultKeys`: the "throws" keys other parts of the layer take (the SDK
// stand-ins', "sdk.<interface>.<method>"); every other key must name a class
// and method the device (or the JDK) has.
std::vector<engine::DeviceProfileSection> AndroidDeviceSections(std::vector<std::string> otherFaultKeys = {});
// ios: what the iOS build's native side answers.
std::vector<engine::DeviceProfileSection> IosDeviceSections();

}  // namespace platform
