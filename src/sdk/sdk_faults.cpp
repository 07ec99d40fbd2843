#include "sdk/sdk_faults.h"

namespace sdk {

namespace {

struct Interface {
    const char* name;
    std::vector<const char*> methods;
};

// The stand-ins' interfaces and the methods each checks.
const std::vector<Interface>& Interfaces() {
    static const std::vector<Interface> list = {
        {"AdMediation",
         {"Init", "SetClientSideCallbacks", "IsRewardedVideoAvailable", "ShowRewardedVideo", "LoadInterstitial",
          "OnApplicationPause"}},
        {"FirebaseAnalytics", {"CheckAndFixDependenciesAsync", "SetAnalyticsCollectionEnabled", "LogEvent"}},
        {"SupportUi", {"OpenHelpCenter", "OpenSupportForm"}},
    };
    return list;
}

}  // namespace

SdkFaults::SdkFaults(const engine::DeviceProfile& profile, std::string_view interfaceName)
    : prefix_("sdk." + std::string(interfaceName) + ".") {
    const auto& throws = profile.Section("throws");
    // The prefix ends in a dot, so "sdk.Ad." does not match "sdk.AdMediation.Init". Values that
    // are not strings are ignored.
    for (const auto& [key, value] : throws.items())
        if (key.starts_with(prefix_) && value.is_string()) faults_.emplace(key, value.get<std::string>());
}

void SdkFaults::Check(std::string_view method) const {
    if (faults_.empty()) return;
    const std::string key = prefix_ + std::string(method);
    if (auto it = faults_.find(key); it != faults_.end())
        throw SdkFault(it->second + ": simulated by the device profile (" + key + ")");
}

std::vector<std::string> SdkFaultKeys() {
    std::vector<std::string> keys;
    for (const auto& i : Interfaces())
        for (const char* m : i.methods) keys.push_back(std::string("sdk.") + i.name + "." + m);
    return keys;
}

}  // namespace sdk
