// The second analytics SDK as the game reaches it: events recorded with
// properties, and one provider of "dynamic super properties" that the SDK
// asks each time it records, possibly on a thread of its own. The headless
// host uses HeadlessThinkingData, scripted by the device profile's
// "thinkingdata" section.
#pragma once

#include "engine/device_profile.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace sdk {

// Event properties: a JSON object, keys in the order they were given.
using Properties = nlohmann::ordered_json;

// The SDK's dynamic-super-properties interface.
class DynamicSuperPropertiesProvider {
public:
    virtual ~DynamicSuperPropertiesProvider() = default;
    // The properties to add to the event being recorded; null for none. May
    // be called on any thread, and may throw (the event then goes without).
    virtual std::shared_ptr<const Properties> GetDynamicSuperProperties() = 0;
};

class ThinkingData {
public:
    virtual ~ThinkingData() = default;

    // Records an event; `properties` is an object (anything else counts as
    // none). Returns at once: the SDK records on its own.
    virtual void Track(const std::string& eventName, Properties properties) = 0;
    // The provider asked for every event from now on; null: none.
    virtual void SetDynamicSuperProperties(std::shared_ptr<DynamicSuperPropertiesProvider> provider) = 0;

    // As AdMediation::Current / Install / ResetDefault.
    static std::shared_ptr<ThinkingData> Current();
    static void Install(std::shared_ptr<ThinkingData> sdk);
    static void ResetDefault();
};

// The device profile's "thinkingdata" section.
engine::DeviceProfileSection ThinkingDataDeviceSection();

}  // namespace sdk
