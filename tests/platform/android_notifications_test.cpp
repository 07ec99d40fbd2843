// Local notifications on both paths, the stored ids across runs, and the
// push token: at once, later on a device thread, and without Google Play.
#include "platform/android/android_helper.h"

#include "unity_helper/unity_helper.h"

#include "android_fixture.h"

#include <thread>

namespace {

using engine::LogLevel;

// Runs AndroidHelper's notification and push token calls against a simulated device and judges
// them mostly by the lines it logs. A test gives Start a JSON profile, calls the helper, moves
// time on with Pass where something is due later, and uses Restart for a new run on the same
// phone. InitNotification chooses the path: from SDK 26 the plugin numbers notifications itself,
// while older versions, and calls made before it, reach the companion library with the caller's
// id. The plugin's ids also go into the preference "notificationId", which ties one run to the
// next.
class Notifications : public support::AndroidDevice {};

TEST_F(Notifications, ApiLevel25TakesTheCompanionLibrary) {
    Start(R"({"sdk_int": 25})");
    AndroidHelper::InitNotification();
    EXPECT_TRUE(log().Has(LogLevel::Error, "Build.VERSION.SDK_INT = 25"));
    EXPECT_FALSE(AndroidHelper::isAndroidO());
    EXPECT_TRUE(Logged("device: notifications ready: icon 2131230721, colour #FFDD4C06"));
    // The companion keeps the caller's id 7, and with no time passed yet the 60 second delay gives
    // "due at 60.0 s".
    AndroidHelper::SendLocalNotification(60, "Energy", "Your energy is full", 7);
    EXPECT_TRUE(
        Logged("device: notification scheduled: id 7, due at 60.0 s, title \"Energy\", text \"Your energy is full\""));
    AndroidHelper::CancelLocalNotification();
    EXPECT_TRUE(Logged("device: notification cancelled: id 7"));
    EXPECT_TRUE(AndroidHelper::cacheLocalNotificationId().empty());
}

TEST_F(Notifications, ApiLevel26KeepsThePluginsIdsInOrder) {
    Start(R"({"sdk_int": 26})");
    // Before InitNotification even a new device takes the older path.
    AndroidHelper::SendLocalNotification(5, "early", "text", 3);
    EXPECT_TRUE(LoggedPart("device: notification scheduled: id 3,"));
    AndroidHelper::InitNotification();
    EXPECT_TRUE(AndroidHelper::isAndroidO());
    EXPECT_FALSE(LoggedPart("notifications ready"));
    // The 99 is ignored here: the plugin hands out 1, 2 and 3. Its third notification therefore
    // lands on the id 3 that the companion path has already used above.
    for (const char* title : {"a", "b", "c"}) AndroidHelper::SendLocalNotification(30, title, "t", 99);
    EXPECT_EQ(AndroidHelper::cacheLocalNotificationId(), (std::vector<std::int32_t>{1, 2, 3}));
    // The same ids are held twice, in memory and in the preference, joined by "|" in the order of
    // scheduling. A cancel has to empty both, or the next one would go through ids that are
    // already gone.
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("notificationId"), "1|2|3");
    AndroidHelper::CancelLocalNotification();
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("notificationId"), "");
    EXPECT_TRUE(AndroidHelper::cacheLocalNotificationId().empty());
    // Cancelled twice: once by cancel-all, once by id.
    EXPECT_TRUE(Logged("device: notification cancelled: id 2"));
    EXPECT_TRUE(Logged("device: notification cancelled: id 2 (none scheduled)"));
}

TEST_F(Notifications, StoredIdsSkipEmptyAndNonNumericPieces) {
    Start(R"({"sdk_int": 30})");
    AndroidHelper::InitNotification();
    // Splits into "5", "", "x" and "7". The two bad pieces are passed over without ending the
    // loop, so 7 must still be cancelled.
    UnityHelper::SetPlayerPrefsString("notificationId", "5||x|7");
    AndroidHelper::CancelLocalNotification();
    // Nothing was scheduled in this test, so these ids can only have come from the preference.
    EXPECT_TRUE(Logged("device: notification cancelled: id 5 (none scheduled)"));
    EXPECT_TRUE(Logged("device: notification cancelled: id 7 (none scheduled)"));
    EXPECT_FALSE(LoggedPart("id x"));
    EXPECT_EQ(UnityHelper::GetPlayerPrefsString("notificationId"), "");
}

TEST_F(Notifications, AShownNotificationLeavesTheDevice) {
    Start(R"({"sdk_int": 30})");
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(2, "Ready", "Come back", 0);
    // 1.5 s is short of the 2 s delay; the next step brings the total to 2.1 s, just past it.
    Pass(1.5);
    EXPECT_FALSE(LoggedPart("notification shown"));
    Pass(0.6);
    EXPECT_TRUE(Logged("device: notification shown: id 1, title \"Ready\", text \"Come back\""));
}

// Scheduled in one run, cancelled in the next: the phone keeps them, and the
// preference carries their ids over.
TEST_F(Notifications, ACancelInALaterRunFindsWhatAnEarlierRunScheduled) {
    Start(R"({"sdk_int": 30})");
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(3600, "Tomorrow", "Daily reward", 0);
    Restart();
    // Without the clear, lines from the earlier run could satisfy the checks below.
    log().Clear();
    AndroidHelper::InitNotification();
    AndroidHelper::CancelLocalNotification();
    // The line lacks "(none scheduled)", so the notification was still pending on the phone after
    // the restart.
    EXPECT_TRUE(Logged("device: notification cancelled: id 1"));
    Restart();
    log().Clear();
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(10, "again", "t", 0);
    EXPECT_TRUE(LoggedPart("device: notification scheduled: id 2,"));  // the plugin counts on across runs
}

// One set of ids per application, as on a phone: a notification scheduled
// under an id already in use replaces it, whichever path scheduled either,
// also one an earlier run left.
TEST_F(Notifications, AnIdAlreadyScheduledIsReplaced) {
    Start(R"({"sdk_int": 25})");
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(60, "first", "t", 7);
    // Same id, shorter delay: the 60 s entry gives way to the 5 s one, and the log line names both
    // times.
    AndroidHelper::SendLocalNotification(5, "second", "t", 7);
    EXPECT_TRUE(
        Logged("device: notification scheduled: id 7, due at 5.0 s, title \"second\", text \"t\" (replaces "
               "the one due at 60.0 s)"));
    AndroidHelper::SendLocalNotification(3600, "from an earlier run", "t", 1);
    Restart();
    log().Clear();
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(10, "again", "t", 1);
    EXPECT_TRUE(LoggedPart("title \"again\", text \"t\" (replaces the one due at 3600.0 s)"));

    // Before InitNotification a new device takes the older path too: the
    // plugin's id 2 then meets the companion's 2.
    Start(R"({"sdk_int": 30})");
    AndroidHelper::SendLocalNotification(100, "companion", "t", 2);
    AndroidHelper::InitNotification();
    // Needed to move the plugin's count on: this one takes id 1, so the next takes id 2 and meets
    // the companion's.
    AndroidHelper::SendLocalNotification(1, "plugin one", "t", 0);
    AndroidHelper::SendLocalNotification(1, "plugin two", "t", 0);
    EXPECT_TRUE(
        Logged("device: notification scheduled: id 2, due at 1.0 s, title \"plugin two\", text \"t\" "
               "(replaces the one due at 100.0 s)"));
    // 1.2 s is past the new delay of 1 s but far short of the old 100 s, so a notification shown
    // now must be the replacement.
    Pass(1.2);
    EXPECT_TRUE(LoggedPart("notification shown: id 2, title \"plugin two\""));
}

// The store is one line per notification: a \r in a title or text must not
// split one, or the notification is lost to the next run.
TEST_F(Notifications, ATitleOrTextWithLineBreaksSurvivesTheStore) {
    Start(R"({"sdk_int": 25})");
    AndroidHelper::InitNotification();
    AndroidHelper::SendLocalNotification(3600, "two\rlines", "and\r\nmore\n", 4);
    Restart();
    log().Clear();
    AndroidHelper::InitNotification();
    // Reusing id 4 is the probe: the "replaces" text can appear only if the entry was read back
    // with its id and due time intact.
    AndroidHelper::SendLocalNotification(10, "again", "t", 4);
    EXPECT_TRUE(LoggedPart("title \"again\", text \"t\" (replaces the one due at 3600.0 s)"));
}

// Android 13 and newer show a notification only with the person's
// permission: a denied one is told, not shown. Older versions need none.
TEST_F(Notifications, ADeniedPermissionKeepsNotificationsFromShowingOnAndroid13) {
    struct Case {
        int sdk;
        const char* permission;
        bool shown;
    };
    // Only 33 with "denied" holds the notification back. 32 with "denied" marks the lower edge,
    // where the setting has no effect.
    for (const Case c : {Case{33, "denied", false}, Case{33, "granted", true}, Case{32, "denied", true}}) {
        // Each round expects id 1 again, so Start must bring a device whose plugin counts from the
        // beginning, unlike Restart, after which the count goes on.
        Start("{\"sdk_int\": " + std::to_string(c.sdk) + ", \"notification_permission\": \"" + c.permission + "\"}");
        AndroidHelper::InitNotification();
        AndroidHelper::SendLocalNotification(1, "Ready", "Come back", 0);
        Pass(1.2);
        EXPECT_EQ(Logged("device: notification shown: id 1, title \"Ready\", text \"Come back\""), c.shown)
            << c.sdk << " " << c.permission;
        // The opposite of the check above, so that exactly one of the two lines is logged in each
        // case.
        EXPECT_EQ(Logged("device: notification not shown, the permission is denied: id 1, title \"Ready\", text "
                         "\"Come back\""),
                  !c.shown)
            << c.sdk << " " << c.permission;
    }
}

TEST_F(Notifications, TheOlderPathCatchesWhatTheCompanionThrows) {
    Start(R"({"sdk_int": 21, "throws": {
        "com.quellor.LocalNotificationHelper.InitNotification": "java.lang.IllegalStateException",
        "com.quellor.LocalNotificationHelper.SendLocalNotification": "java.lang.SecurityException",
        "com.quellor.LocalNotificationHelper.CancelAllLocalNotification": "java.lang.SecurityException"}})");
    AndroidHelper::InitNotification();
    // Still reaches the companion although its InitNotification has just thrown; a failed set-up
    // does not block later calls. An exception escaping from any of these three calls would fail
    // the test.
    AndroidHelper::SendLocalNotification(1, "t", "x", 1);
    AndroidHelper::CancelLocalNotification();
    EXPECT_TRUE(
        LoggedPart("Exception:java.lang.IllegalStateException: simulated by the device profile "
                   "(com.quellor.LocalNotificationHelper.InitNotification)"));
    EXPECT_TRUE(LoggedPart("(com.quellor.LocalNotificationHelper.SendLocalNotification)"));
    EXPECT_TRUE(LoggedPart("(com.quellor.LocalNotificationHelper.CancelAllLocalNotification)"));
}

TEST_F(Notifications, TheNewerPathLetsThePluginsFailureThrough) {
    Start(R"({"sdk_int": 26, "throws": {
        "org.virelune.engine.notifications.NotificationCenter.schedule": "java.lang.IllegalStateException"}})");
    AndroidHelper::InitNotification();
    // Unlike the companion path, nothing is caught here, so on SDK 26 and up the caller has to
    // expect a JavaException. InitNotification must come first, or the call would take the older
    // path and miss the plugin.
    EXPECT_THROW(AndroidHelper::SendLocalNotification(1, "t", "x", 1), interop::JavaException);
}

TEST_F(Notifications, APushTokenPresentAtOnceIsDeliveredAtOnce) {
    Start(R"({"push_token": "tok-1"})");
    std::vector<std::string> tokens;
    AndroidHelper::InitRemoteNotification([&](std::string t) { tokens.push_back(t); });
    // Checked without a Pass: the callback has run before InitRemoteNotification returned.
    EXPECT_EQ(tokens, std::vector<std::string>{"tok-1"});
    EXPECT_TRUE(Logged("InitRemoteNotification"));
    EXPECT_TRUE(Logged("com.quellor.FcmHelper.GetToken"));
}

TEST_F(Notifications, ALaterTokenComesFromADeviceThreadToTheGameThread) {
    Start(R"({"push_token": "tok-late", "push_token_after_seconds": 1.0})");
    std::vector<std::string> tokens;
    std::thread::id where;
    // Writes to the test's locals without a lock, which holds only because the callback runs on
    // this thread, during Pass. The locals must outlive the wait for the token.
    AndroidHelper::InitRemoteNotification([&](std::string t) {
        tokens.push_back(t);
        where = std::this_thread::get_id();
    });
    EXPECT_TRUE(tokens.empty());
    Pass(0.5);
    EXPECT_TRUE(tokens.empty());
    // 0.5 + 0.6 = 1.1 s, just past the token's delay of 1.0 s.
    Pass(0.6);
    EXPECT_EQ(tokens, std::vector<std::string>{"tok-late"});
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST_F(Notifications, NoGooglePlayNoToken) {
    Start(R"({"google_play_status": 2, "push_token": "tok"})");
    bool called = false;
    AndroidHelper::InitRemoteNotification([&](std::string) { called = true; });
    Pass(0.5);
    EXPECT_FALSE(called);
    EXPECT_TRUE(Logged("InitRemoteNotification"));
    EXPECT_TRUE(Logged("isGooglePlayServicesAvailable : 2"));
    // The profile does have a token, but status 2 ends the call after the availability check,
    // before the companion is asked for it.
    EXPECT_FALSE(Logged("com.quellor.FcmHelper.GetToken"));
}

TEST_F(Notifications, ATokenCallbackThatThrowsIsLogged) {
    Start(R"({"push_token": "tok"})");
    // The token is there at once, so the callback throws inside InitRemoteNotification. The
    // exception must end there, leaving only its message in the log.
    AndroidHelper::InitRemoteNotification([](std::string) { throw std::runtime_error("bad callback"); });
    EXPECT_TRUE(Logged("Exception:bad callback"));
}

}  // namespace

namespace {

TEST_F(Notifications, TheCompanionsTokenFailuresAreCaughtAndLogged) {
    for (const char* method : {"GetToken", "SetTokenListener"}) {
        // The token is 5 s away, so GetToken has none to give at once and the second round gets as
        // far as SetTokenListener.
        Start(std::string(R"({"push_token_after_seconds": 5, "throws": {"com.quellor.FcmHelper.)") + method +
              R"(": "java.lang.IllegalStateException"}})");
        bool called = false;
        AndroidHelper::InitRemoteNotification([&](std::string) { called = true; });
        // Goes past the 5 s at which the token falls due, so a callback that was still connected
        // would have had its chance to run.
        Pass(5.5);
        EXPECT_FALSE(called) << method;
        EXPECT_TRUE(Logged(std::string("Exception:java.lang.IllegalStateException: simulated by the device profile "
                                       "(com.quellor.FcmHelper.") +
                           method + ")"));
    }
}

}  // namespace
