/*
 * Answers the facade's calls by passing them to the platform class picked by the preprocessor, to
 * the engine or to ZipHelper. The PlatformHelper alias lets one body serve both platforms, so the
 * two classes must keep members of the same names that accept the same arguments. Functions that
 * differ in more than the class they call have one definition in each branch of the #if block, and
 * a new one needs both or one build fails to link.
 */
#include "platform/native_helper.h"

#include "util/const_value.h"
#include "storage/zip_helper.h"
#include "engine/ui/canvas.h"
#include "interop/jvm.h"

#if defined(VIRELUNE_PLATFORM_IOS)
#include "platform/ios/ios_helper.h"
using PlatformHelper = iOSHelper;
#else
#include "platform/android/android_helper.h"
using PlatformHelper = AndroidHelper;
#endif

bool NativeHelper::isEditor() { return engine::Application::isEditor(); }

#if defined(VIRELUNE_PLATFORM_IOS)
bool NativeHelper::isAndroid() { return false; }
bool NativeHelper::isIOS() { return true; }
std::string NativeHelper::GetPlatform() { return "iOS"; }
bool NativeHelper::GooglePlayAvailability() { return false; }
// A country the device does not report becomes an empty text, since this function's result has no
// null.
std::string NativeHelper::GetSystemCountry() { return iOSHelper::GetCountryCode().value_or(""); }
void NativeHelper::PrepareDevice() {}  // the iOS side needs no start
#else
bool NativeHelper::isAndroid() { return true; }
bool NativeHelper::isIOS() { return false; }
std::string NativeHelper::GetPlatform() { return "Android"; }
bool NativeHelper::GooglePlayAvailability() { return AndroidHelper::GooglePlayAvailability(); }
std::string NativeHelper::GetSystemCountry() { return AndroidHelper::SystemCountry(); }
// The VM starts on a thread of its own, with what the host has it warm up.
void NativeHelper::PrepareDevice() { interop::Vm::StartEarly(); }
#endif

// Outside the editor the first test already decides, so the configured flag is not read there.
bool NativeHelper::IsSimulateMode() { return !isEditor() || Game::Type::ConstValue::IsSimulateMode(); }

engine::SystemLanguage NativeHelper::SystemLanguage() { return engine::Application::systemLanguage(); }

bool NativeHelper::isDebug() { return PlatformHelper::isDebug(); }
std::optional<std::string> NativeHelper::GetBundleId() { return PlatformHelper::GetBundleId(); }
void NativeHelper::InitNotification() { PlatformHelper::InitNotification(); }
// The last argument changes its role with the platform: iOSHelper takes it as the badge number,
// AndroidHelper as the notification's id, which it hands on only on the older path.
void NativeHelper::SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                         int iconBadgeNumber) {
    PlatformHelper::SendLocalNotification(secondsAfter, title, text, iconBadgeNumber);
}
void NativeHelper::CancelLocalNotification() { PlatformHelper::CancelLocalNotification(); }
void NativeHelper::InitRemoteNotification(Action<std::string> onToken) {
    PlatformHelper::InitRemoteNotification(std::move(onToken));
}
void NativeHelper::ShowAlert(const std::string& title, const std::string& content, const std::string& button,
                             Action<> action) {
    PlatformHelper::ShowAlert(title, content, button, std::move(action));
}
// Each action travels with its own button's text, and the order must hold: both actions have the
// same type, so the compiler would not notice a swap.
void NativeHelper::ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                             Action<> actionOK, const std::string& buttonCancel, Action<> actionCancel) {
    PlatformHelper::ShowAlert(title, content, buttonOK, std::move(actionOK), buttonCancel, std::move(actionCancel));
}

bool NativeHelper::DecompressionFile(const std::string& intputFileName, const std::string& outputFileName) {
    return ZipHelper::DecompressionFile(intputFileName, outputFileName);
}

// The span does not own its bytes, so the caller must keep them alive until this returns.
bool NativeHelper::DecompressionData(std::span<const uint8_t> input, const std::string& outputFileName) {
    return ZipHelper::DecompressionData(input, outputFileName);
}

// All four references are overwritten, so callers need not set them first. A 1920 by 1080 screen
// gives 0, 0, 1920, 1080.
void NativeHelper::GetSafeArea(float& x, float& y, float& w, float& h) {
    x = 0;
    y = 0;
    w = static_cast<float>(engine::ui::Screen::width());
    h = static_cast<float>(engine::ui::Screen::height());
}

std::shared_ptr<engine::WebForm> NativeHelper::GetFormdataform(const std::string& UserId, const std::string& SecretCode,
                                                               const std::string& ServerId) {
    // A fresh form for each call, so a caller can add fields to it without touching another
    // request's form.
    auto form = std::make_shared<engine::WebForm>();
    form->AddField("UserId", UserId);
    form->AddField("SecretCode", SecretCode);
    form->AddField("ServerId", ServerId);
    return form;
}
