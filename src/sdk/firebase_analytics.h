// The analytics SDK as the game reaches it: an asynchronous dependency check
// answered on a thread of the SDK's own, collection switched on, and events
// by name with text parameters. The headless host uses
// HeadlessFirebaseAnalytics, scripted by the device profile's "firebase"
// section.
#pragma once

#include "engine/device_profile.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdk {

// The outcome of the dependency check, named as the SDK names them.
enum class DependencyStatus {
    Available,
    UnavailableDisabled,
    UnavailableInvalid,
    UnavailableMissing,
    UnavailablePermission,
    UnavailableUpdating,
    UnavailableUpdaterequired,
    UnavailableOther,
};
std::string_view DependencyStatusName(DependencyStatus status);
std::optional<DependencyStatus> ParseDependencyStatus(std::string_view name);

// One event parameter: a name and a text value, which may be absent.
struct Parameter {
    std::string name;
    std::optional<std::string> value;
};

class FirebaseAnalytics {
public:
    // The SDK's standard parameter names.
    static constexpr const char* ParameterAdFormat = "ad_format";
    static constexpr const char* ParameterAdSource = "ad_source";
    static constexpr const char* ParameterValue = "value";
    static constexpr const char* ParameterAdPlatform = "ad_platform";
    static constexpr const char* ParameterCurrency = "currency";

    virtual ~FirebaseAnalytics() = default;

    // Checks (and where it can, fixes) what the SDK needs; `done` runs once,
    // on a thread of the SDK's own, with the status.
    virtual void CheckAndFixDependenciesAsync(std::function<void(DependencyStatus)> done) = 0;
    // Any thread.
    virtual void SetAnalyticsCollectionEnabled(bool enabled) = 0;
    virtual void LogEvent(const std::string& name) = 0;
    virtual void LogEvent(const std::string& name, const std::vector<Parameter>& parameters) = 0;

    // As AdMediation::Current / Install / ResetDefault.
    static std::shared_ptr<FirebaseAnalytics> Current();
    static void Install(std::shared_ptr<FirebaseAnalytics> sdk);
    static void ResetDefault();
};

// The device profile's "firebase" section.
engine::DeviceProfileSection FirebaseDeviceSection();

}  // namespace sdk
