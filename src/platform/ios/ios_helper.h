// iOSHelper: the iOS counterparts of AndroidHelper's services, done by the
// device's native side (ios_native.h). In the Android build every member
// that would reach native code is inert.
#pragma once

#include "base/action.h"

#include <optional>
#include <string>

class iOSHelper {
public:
    static constexpr const char* urlScheme = "halvorixtrevmox://";

    // True when the QA companion's URL scheme opens; decided once.
    static bool isDebug();
    static int CanOpenURL(const std::string& url);
    static std::optional<std::string> GetCountryCode();
    static std::optional<std::string> GetPackageValue(const std::string& key);
    static std::optional<std::string> GetBundleId();
    static std::optional<std::string> GetOnOpenURL();
    static void InitNotification();
    static void SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                      int iconBadgeNumber);
    static void CancelLocalNotification();
    static void InitRemoteNotification(Action<std::string> onToken);
    static void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> action);
    static void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> actionOK, const std::string& buttonCancel, Action<> actionCancel);
    static void OpenAppStore();
    static void CopyTextToClipboard(const std::string& text);

    // A new process: isDebug is decided again (tests).
    static void ResetForNewProcess();
};
