/*
 * Passes the iOS services on to the native side, asking Native() afresh on each call so that a
 * replaced native side takes effect at once. The one thing kept here is the isDebug answer, shared
 * between threads under g_mutex.
 */
#include "platform/ios/ios_helper.h"

#include "platform/ios/ios_native.h"

#include <atomic>
#include <mutex>

using platform::ios::Native;

namespace {
std::mutex g_mutex;
// Empty means not yet decided, which a plain bool could not tell from a decided false.
std::optional<bool> g_isDebug;
}  // namespace

bool iOSHelper::isDebug() {
    std::lock_guard lock(g_mutex);
    // Only an answer of 1 counts as true. Later changes to the native side go unnoticed until
    // ResetForNewProcess empties the value.
    if (!g_isDebug) g_isDebug = CanOpenURL(urlScheme) == 1;
    return *g_isDebug;
}

void iOSHelper::ResetForNewProcess() {
    std::lock_guard lock(g_mutex);
    g_isDebug.reset();
}

int iOSHelper::CanOpenURL(const std::string& url) { return Native().CanOpenURL(url); }
std::optional<std::string> iOSHelper::GetCountryCode() { return Native().GetCountryCode(); }
std::optional<std::string> iOSHelper::GetPackageValue(const std::string& key) { return Native().GetPackageValue(key); }
std::optional<std::string> iOSHelper::GetBundleId() { return GetPackageValue("id"); }
std::optional<std::string> iOSHelper::GetOnOpenURL() { return Native().GetOnOpenURL(); }
void iOSHelper::InitNotification() { Native().InitNotification(); }
void iOSHelper::SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                      int iconBadgeNumber) {
    Native().SendLocalNotification(secondsAfter, title, text, iconBadgeNumber);
}
void iOSHelper::CancelLocalNotification() { Native().CancelLocalNotification(); }
void iOSHelper::InitRemoteNotification(Action<std::string> onToken) {
    Native().InitRemoteNotification(std::move(onToken));
}
void iOSHelper::ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> action) {
    // The null label is what tells the native side that there is no cancel button.
    Native().ShowAlert(title, content, buttonOK, std::move(action), nullptr, nullptr);
}
void iOSHelper::ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> actionOK, const std::string& buttonCancel, Action<> actionCancel) {
    // The label's address is good only during this call; a native side that needs the text later
    // must copy it.
    Native().ShowAlert(title, content, buttonOK, std::move(actionOK), &buttonCancel, std::move(actionCancel));
}
void iOSHelper::OpenAppStore() { Native().OpenAppStore(); }
void iOSHelper::CopyTextToClipboard(const std::string& text) { Native().CopyTextToClipboard(text); }
