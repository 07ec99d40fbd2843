// NativeHelper is the one static facade through which the program and the
// scripts reach the device without knowing its operating system: the build
// and platform flags, the device language and country, the package id,
// native alerts, local and remote notifications, the LZMA unpacker, the safe
// area, the web form of a login post, and the hand-off of work from any
// thread to the game thread. It keeps no state. The platform is fixed when
// the program is built (VIRELUNE_PLATFORM_IOS selects iOSHelper; the default
// is Android, forwarding to AndroidHelper), one call for one call.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "engine/application.h"
#include "engine/web_form.h"
#include "network/loom.h"
#include "base/action.h"

class NativeHelper {
public:
    NativeHelper() = default;

    // Build and platform flags.
    static bool isEditor();
    static bool isAndroid();
    static bool isIOS();
    static std::string GetPlatform();
    // True on a device build; inside the editor, Game::Type::ConstValue's flag.
    static bool IsSimulateMode();
    // The device language as the engine reports it.
    static engine::SystemLanguage SystemLanguage();

    // Starts the device's services in the background (on Android the Java
    // VM, with the paths the first calls take), so that the first call made
    // later finds them ready; a start that fails is reported by that first
    // call. For a stage that runs before the device is needed (the update
    // stage). Nothing on iOS, or when they run already.
    static void PrepareDevice();

    // Forwarded to the platform's service class.
    static bool isDebug();
    static bool GooglePlayAvailability();
    static std::string GetSystemCountry();
    static std::optional<std::string> GetBundleId();
    static void InitNotification();
    static void SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                      int iconBadgeNumber);
    static void CancelLocalNotification();
    static void InitRemoteNotification(Action<std::string> onToken);
    static void ShowAlert(const std::string& title, const std::string& content, const std::string& button,
                          Action<> action);
    static void ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                          Action<> actionOK, const std::string& buttonCancel, Action<> actionCancel);

    // ZipHelper's unpacker, arguments and result passed through unchanged.
    static bool DecompressionFile(const std::string& intputFileName, const std::string& outputFileName);
    static bool DecompressionData(std::span<const uint8_t> input, const std::string& outputFileName);

    // x = 0, y = 0, the screen's width and height in pixels.
    static void GetSafeArea(float& x, float& y, float& w, float& h);
    // A form with "UserId", "SecretCode" and "ServerId", in this order.
    static std::shared_ptr<engine::WebForm> GetFormdataform(const std::string& UserId, const std::string& SecretCode,
                                                            const std::string& ServerId);

    // Queues act (with copies of its arguments) for the game thread's next
    // dispatcher pass; never runs it inline. A null action queues nothing.
    // Any thread.
    static void RunOnGameThread(Action<> act);
    template <typename T>
    static void RunOnGameThread(Action<T> act, T param);
    template <typename T1, typename T2>
    static void RunOnGameThread(Action<T1, T2> act, T1 param0, T2 param1);
    template <typename T1, typename T2, typename T3>
    static void RunOnGameThread(Action<T1, T2, T3> act, T1 param0, T2 param1, T3 param2);
    template <typename T1, typename T2, typename T3, typename T4>
    static void RunOnGameThread(Action<T1, T2, T3, T4> act, T1 param0, T2 param1, T3 param2, T4 param3);

private:
    template <typename F, typename... Args>
    static void Queue(F act, Args... args) {
        if (!act) return;
        Loom::QueueOnMainThread([record = std::make_shared<std::tuple<F, Args...>>(std::move(act), std::move(args)...)](
                                    std::any) { std::apply([](auto& a, auto&... p) { a(p...); }, *record); },
                                std::any());
    }
};

inline void NativeHelper::RunOnGameThread(Action<> act) { Queue(std::move(act)); }
template <typename T>
void NativeHelper::RunOnGameThread(Action<T> act, T param) {
    Queue(std::move(act), std::move(param));
}
template <typename T1, typename T2>
void NativeHelper::RunOnGameThread(Action<T1, T2> act, T1 param0, T2 param1) {
    Queue(std::move(act), std::move(param0), std::move(param1));
}
template <typename T1, typename T2, typename T3>
void NativeHelper::RunOnGameThread(Action<T1, T2, T3> act, T1 param0, T2 param1, T3 param2) {
    Queue(std::move(act), std::move(param0), std::move(param1), std::move(param2));
}
template <typename T1, typename T2, typename T3, typename T4>
void NativeHelper::RunOnGameThread(Action<T1, T2, T3, T4> act, T1 param0, T2 param1, T3 param2, T4 param3) {
    Queue(std::move(act), std::move(param0), std::move(param1), std::move(param2), std::move(param3));
}
