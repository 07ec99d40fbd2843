// What the iOS services ask of the device's native side. The Android build
// has no such side: every answer is inert (nothing, false, 0 or null). The
// iOS build (VIRELUNE_PLATFORM_IOS) answers from the profile's "ios"
// section, and shows what a person would see as "device: " lines.
#pragma once

#include "base/action.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::ios {

class IosNative {
public:
    virtual ~IosNative() = default;
    virtual int CanOpenURL(const std::string& url) = 0;
    virtual std::optional<std::string> GetCountryCode() = 0;
    virtual std::optional<std::string> GetPackageValue(const std::string& key) = 0;
    virtual std::optional<std::string> GetOnOpenURL() = 0;
    virtual void InitNotification() = 0;
    virtual void SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                       int iconBadgeNumber) = 0;
    virtual void CancelLocalNotification() = 0;
    virtual void InitRemoteNotification(Action<std::string> onToken) = 0;
    virtual void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                           Action<> actionOK, const std::string* buttonCancel, Action<> actionCancel) = 0;
    virtual void OpenAppStore() = 0;
    virtual void CopyTextToClipboard(const std::string& text) = 0;
    virtual void RequestTrackingAuthorization(Action<int> getResult) = 0;
    virtual int GetAppTrackingAuthorizationStatus() = 0;
    // Game Center: the native side reports through GameCenterHelper's entry
    // points once the game has set its result handler.
    virtual void GameCenterHandlerSet() = 0;
    virtual std::string LocalPlayerId() = 0;
};

// The native side of this build.
IosNative& Native();
// The simulated iOS device's native side, whatever the build (tests of the
// iOS services in any build).
std::unique_ptr<IosNative> MakeSimulatedNative();
// Replaces the native side while it lives (tests).
class ScopedNative {
public:
    explicit ScopedNative(std::unique_ptr<IosNative> native);
    ~ScopedNative();

private:
    std::unique_ptr<IosNative> native_;
    IosNative* previous_;
};

}  // namespace platform::ios
