// AndroidHelper: every Android-side service of the game, reached through the
// Java interop: the current activity, the UI thread, intent extras,
// resources and package data, Google Play services, the QA debug check,
// native alerts, the store page, the clipboard, the keyboard height, and
// local and push notifications. The facade (NativeHelper) forwards here; the
// scripts call it too.
//
// Failures: the members whose description says so catch at this boundary,
// log one information line "Exception:" followed by the exception's text and
// answer null, false or the empty text; the others let the exception reach
// the caller (a script caller gets a script error).
//
// Threads: the members are called on the game thread unless noted. Java calls
// the listeners on the UI thread or threads of its own; what they hand to
// scripts goes through the main-thread dispatcher. The fields that several
// threads touch (the two caches, the notification switch and id list) are
// guarded.
#pragma once

#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "base/action.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

class AndroidHelper {
public:
    static constexpr const char* checkApkName = "trevmox";

    // The object in the engine player's static current-activity field.
    static interop::JavaObject GetCurrentActivity();
    static std::optional<std::string> GetStringExtra(const std::string& name);
    static std::optional<std::string> GetResourceString(const std::string& name);
    static std::optional<std::string> GetObbDir();
    // Asks Google Play services on every read.
    static bool GooglePlayAvailability();
    // Installed package names, lower-cased.
    static std::vector<std::string> GetAllInstallPackage();
    // True when an installed package's name holds checkApkName; computed once.
    static bool isDebug();
    static std::string SystemCountry();
    // "id", "version", "versionCode", "name", or a meta-data key.
    static std::optional<std::string> GetPackageValue(const std::string& key);
    static std::optional<std::string> GetBundleId();
    static std::string PackageName();
    static std::string GetPackageName();
    // The SHA-1 of the signing certificate in 40 lowercase hex digits; null
    // when the package shows none (not kept, so asked again next time).
    static std::optional<std::string> PackageSignatures();
    static std::optional<std::string> GetPackageSignatures();

    // The dialog is made and shown on the UI thread, as Android requires (a
    // dialog made on a thread without a Looper throws); the call returns at
    // once. Reading the activity fails to the caller; what fails on the UI
    // thread is an "Exception:" line.
    static void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> action);
    static void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> actionOK, const std::string& buttonCancel, Action<> actionCancel);
    static void OpenGooglePlayStore();
    static void CopyTextToClipboard(const std::string& text);
    static float GetKeyboardHeight();

    // Runs act on the Android UI thread (later; at once if called there).
    // What act throws is dropped. Any thread.
    static void RunOnUiThread(Action<> act);
    template <typename T>
    static void RunOnUiThread(Action<T> act, T param);
    template <typename T1, typename T2>
    static void RunOnUiThread(Action<T1, T2> act, T1 param0, T2 param1);
    template <typename T1, typename T2, typename T3>
    static void RunOnUiThread(Action<T1, T2, T3> act, T1 param0, T2 param1, T3 param2);
    template <typename T1, typename T2, typename T3, typename T4>
    static void RunOnUiThread(Action<T1, T2, T3, T4> act, T1 param0, T2 param1, T3 param2, T4 param3);

    // Notifications: the companion library up to API level 25, the engine's
    // notification plugin from 26 on (after InitNotification).
    static void InitNotification();
    static void SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text, int id);
    static void CancelLocalNotification();
    static void InitRemoteNotification(Action<std::string> onToken);
    static void oldAndrodInitNotification();
    static void oldAndrodSendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                               int id);
    static void oldAndrodCancelLocalNotification();

    // Internal steps, under the names the scripts' contract gives them.
    static bool checkIsDebug();
    static interop::JavaObject toJavaString(const std::string& text);
    static std::string InternalGetPackageName();
    static std::optional<std::string> InternalGetPackageSignatures();
    static bool isAndroidO();
    static std::vector<std::int32_t> cacheLocalNotificationId();

    // A Java DialogInterface$OnClickListener: dismisses the dialog, then
    // queues onAction for the game thread.
    class DialogInterfaceOnClickListenerListener : public interop::JavaProxy {
    public:
        explicit DialogInterfaceOnClickListenerListener(Action<> onAction);
        interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override;
        const Action<> onAction;
    };

    // The companion library's TokenRefreshListener: Refresh() runs onAction.
    class TokenRefreshListener : public interop::JavaProxy {
    public:
        explicit TokenRefreshListener(Action<> onAction);
        interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override;
        const Action<> onAction;
    };

    // The state of a new process: class initialisation runs again on the
    // next use (tests, which run many "processes" in one).
    static void ResetForNewProcess();
};

template <typename T>
void AndroidHelper::RunOnUiThread(Action<T> act, T param) {
    if (!act) return;
    RunOnUiThread([act = std::move(act), param = std::move(param)] { act(param); });
}
template <typename T1, typename T2>
void AndroidHelper::RunOnUiThread(Action<T1, T2> act, T1 param0, T2 param1) {
    if (!act) return;
    RunOnUiThread(
        [act = std::move(act), p = std::make_tuple(std::move(param0), std::move(param1))] { std::apply(act, p); });
}
template <typename T1, typename T2, typename T3>
void AndroidHelper::RunOnUiThread(Action<T1, T2, T3> act, T1 param0, T2 param1, T3 param2) {
    if (!act) return;
    RunOnUiThread([act = std::move(act), p = std::make_tuple(std::move(param0), std::move(param1), std::move(param2))] {
        std::apply(act, p);
    });
}
template <typename T1, typename T2, typename T3, typename T4>
void AndroidHelper::RunOnUiThread(Action<T1, T2, T3, T4> act, T1 param0, T2 param1, T3 param2, T4 param3) {
    if (!act) return;
    RunOnUiThread([act = std::move(act), p = std::make_tuple(std::move(param0), std::move(param1), std::move(param2),
                                                             std::move(param3))] { std::apply(act, p); });
}
