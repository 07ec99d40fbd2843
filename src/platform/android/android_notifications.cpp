// AndroidHelper's notification members: the older path through the companion
// library, the newer one through the engine's notification plugin, whose ids
// this class keeps in memory and in the preference "notificationId".
#include "platform/android/android_helper.h"

#include "engine/log.h"
#include "network/loom.h"
#include "unity_helper/unity_helper.h"

#include <any>
#include <charconv>

using interop::JavaClass;
using interop::JavaObject;

namespace {

constexpr const char* kCompanion = "com.quellor.LocalNotificationHelper";
constexpr const char* kPlugin = "org.virelune.engine.notifications.NotificationCenter";
constexpr const char* kPreference = "notificationId";

void LogException(const std::exception& e) { engine::LogInfo(std::string("Exception:") + e.what()); }

// Puts the bar before each id but the first, so {3, 7} becomes "3|7" and an empty list becomes "".
// CancelLocalNotification splits the text on the same bar, so the two must change together.
std::string Join(const std::vector<std::int32_t>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "|" : "") + std::to_string(ids[i]);
    return text;
}

}  // namespace

// The id list is reached through these two (guarded in android_helper.cpp).
namespace platform::android::detail {
void AppendNotificationIds(const std::vector<std::int32_t>& ids);
std::vector<std::int32_t> TakeNotificationIds();
void SetAndroidO(bool value);
void InitClass();
}  // namespace platform::android::detail

void AndroidHelper::InitNotification() {
    platform::android::detail::InitClass();
    const int sdk = JavaClass("android.os.Build$VERSION").GetStatic<int>("SDK_INT");
    engine::LogError("Build.VERSION.SDK_INT = " + std::to_string(sdk));
    // Must run before any send or cancel, since both choose their path by isAndroidO(). SDK 25
    // stays on the companion library; 26 takes the plugin, and then the companion is not
    // initialised here.
    platform::android::detail::SetAndroidO(sdk > 25);
    if (sdk <= 25) oldAndrodInitNotification();
}

void AndroidHelper::oldAndrodInitNotification() {
    try {
        JavaObject activity = GetCurrentActivity();
        // Android's getIdentifier gives 0 when the package has no such drawable, and that 0 is
        // passed on as the icon. A missing bundle id goes to Java as null rather than as an empty
        // text.
        const int icon = activity.Call<JavaObject>("getResources")
                             .Call<int>("getIdentifier", {"ic_stat_name", "drawable",
                                                          GetBundleId() ? interop::JavaValue(*GetBundleId())
                                                                        : interop::JavaValue(nullptr)});
        // The constant is above the largest signed 32-bit value, and Java has no unsigned int, so
        // the cast keeps the same 32 bits as a negative number.
        JavaClass(kCompanion).CallStatic("InitNotification", {activity, icon, static_cast<std::int32_t>(0xFFDD4C06u)});
    } catch (const std::exception& e) {
        LogException(e);
    }
}

void AndroidHelper::oldAndrodSendLocalNotification(int secondsAfter, const std::string& title, const std::string& text,
                                                   int id) {
    // A failure on the Java side ends in the log; the caller gets no sign that nothing was
    // scheduled.
    try {
        JavaClass(kCompanion)
            .CallStatic("SendLocalNotification", {GetCurrentActivity(), secondsAfter, title, text, id});
    } catch (const std::exception& e) {
        LogException(e);
    }
}

void AndroidHelper::oldAndrodCancelLocalNotification() {
    try {
        JavaClass(kCompanion).CallStatic("CancelAllLocalNotification", {GetCurrentActivity(), 128});
    } catch (const std::exception& e) {
        LogException(e);
    }
}

void AndroidHelper::SendLocalNotification(int secondsAfter, const std::string& title, const std::string& text, int id) {
    platform::android::detail::InitClass();
    if (!isAndroidO()) {
        oldAndrodSendLocalNotification(secondsAfter, title, text, id);
        return;
    }
    JavaObject config = JavaObject::New("org.virelune.engine.notifications.NotificationConfig",
                                        {static_cast<std::int64_t>(secondsAfter), title, text, ""});
    // On this path the id to remember is the one the plugin returns, because cancelling later
    // needs the plugin's own number.
    const std::int32_t scheduled = JavaClass(kPlugin).CallStatic<int>("schedule", {config});
    platform::android::detail::AppendNotificationIds({scheduled});
    // The preference is rewritten from the whole list, after the append so that the new id is in
    // it: with 3 held and 7 just scheduled, it becomes "3|7".
    UnityHelper::SetPlayerPrefsString(kPreference, Join(cacheLocalNotificationId()));
}

void AndroidHelper::CancelLocalNotification() {
    platform::android::detail::InitClass();
    if (!isAndroidO()) {
        oldAndrodCancelLocalNotification();
        return;
    }
    JavaClass plugin(kPlugin);
    plugin.CallStatic("cancelAll");
    // The stored text is copied out before the preference is cleared; the other order would lose
    // the ids saved there.
    const std::string stored = UnityHelper::GetPlayerPrefsString(kPreference);
    UnityHelper::SetPlayerPrefsString(kPreference, "");
    std::vector<std::int32_t> fromStore;
    std::size_t start = 0;
    // For "3|7" the pieces start at 0 and 2, then start becomes 4, past the size of 3, and the
    // loop ends. With "3|" start equals the size once, which gives an empty piece that is skipped
    // below.
    while (!stored.empty() && start <= stored.size()) {
        // The last piece has no bar after it, so find returns npos and min brings it back to the
        // end of the text.
        const std::size_t bar = std::min(stored.find('|', start), stored.size());
        const std::string_view piece(stored.data() + start, bar - start);
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // A piece counts only if the whole of it is a number that fits 32 bits: "12x" and
        // "99999999999" are dropped without stopping the rest.
        if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size()) fromStore.push_back(value);
        start = bar + 1;
    }
    // The stored ids join those in memory first, so that the one Take below covers both.
    platform::android::detail::AppendNotificationIds(fromStore);
    for (const std::int32_t id : platform::android::detail::TakeNotificationIds()) plugin.CallStatic("cancel", {id});
}

void AndroidHelper::InitRemoteNotification(Action<std::string> onToken) {
    engine::LogInfo("InitRemoteNotification");
    if (!GooglePlayAvailability()) return;
    engine::LogInfo("com.quellor.FcmHelper.GetToken");
    try {
        JavaClass fcm("com.quellor.FcmHelper");
        // A token that is already there is delivered at once, on the calling thread, and no
        // listener is set. Without one, onToken waits for a refresh.
        if (auto token = fcm.CallStatic<std::optional<std::string>>("GetToken")) {
            if (onToken) onToken(*token);
            return;
        }
        // Refresh() comes on a Java thread: the token goes to the game thread.
        auto listener = std::make_shared<TokenRefreshListener>([fcm, onToken] {
            // The refresh callback carries no token, so it is fetched again here; if there is
            // still none, nothing is queued.
            auto token = fcm.CallStatic<std::optional<std::string>>("GetToken");
            if (!token || !onToken) return;
            Loom::QueueOnMainThread([onToken, t = *token](std::any) { onToken(t); }, std::any());
        });
        fcm.CallStatic("SetTokenListener", {listener});
    } catch (const std::exception& e) {
        LogException(e);
    }
}
