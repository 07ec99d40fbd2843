// AndroidHelper against the simulated device: package data, the debug check,
// dialogs, the UI thread, the store page, the clipboard, the keyboard, and
// every failure the profile's "throws" can cause.
#include "platform/android/android_helper.h"

#include "platform/native_helper.h"
#include "script/bridge/lua_env.h"
#include "platform/platform_bindings.h"
#include "script/bridge/registration.h"
#include "script/run_report.h"

#include "android_fixture.h"

#include <atomic>
#include <thread>

namespace {

using engine::LogLevel;

// No device runs until a test calls Start, so each test picks its own profile first. A second
// Start in the same test drops the old engine and puts AndroidHelper back to the state of a new
// process, which is what lets the table tests below loop over profiles.
class AndroidHelperTest : public support::AndroidDevice {};

// Four keys are answered from the package itself: id, version, versionCode and name. The others
// are looked up in the meta-data, with case counting: "version" gives 3.1.4 while "Version" gives
// the meta-data entry "meta".
TEST_F(AndroidHelperTest, PackageValuesByKey) {
    Start(R"({"package": {"name": "com.example.game", "version_name": "3.1.4", "version_code": 1234567,
                          "label": "Example", "meta_data": {"channel": "store", "Version": "meta"}}})");
    struct Case {
        const char* key;
        std::optional<std::string> expected;
    };
    // The version code is a number in the profile but comes back as decimal text, 1234567 as
    // "1234567". std::nullopt stands for a key that neither the package nor its meta-data has.
    const Case cases[] = {
        {"id", "com.example.game"}, {"version", "3.1.4"},     {"versionCode", "1234567"},
        {"name", "Example"},        {"Version", "meta"},  // not the version name: a meta-data key
        {"channel", "store"},       {"absent", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AndroidHelper::GetPackageValue(c.key), c.expected) << c.key;
    EXPECT_EQ(AndroidHelper::GetBundleId(), "com.example.game");
    EXPECT_EQ(AndroidHelper::PackageName(), "com.example.game");
    // The absent key has to come back as null by the ordinary path. An "Exception:" line here
    // would mean the lookup failed instead of finding nothing.
    EXPECT_FALSE(LoggedPart("Exception:"));
}

TEST_F(AndroidHelperTest, NoMetaDataAtAllIsAnExceptionWhereAMissingKeyIsNot) {
    // A null here removes the whole meta-data set, unlike a set that merely lacks the key. The
    // lookup then runs into a null pointer, which GetPackageValue catches, logs and turns into
    // null.
    Start(R"({"package": {"meta_data": null}})");
    EXPECT_EQ(AndroidHelper::GetPackageValue("channel"), std::nullopt);
    EXPECT_TRUE(LoggedPart("Exception:java.lang.NullPointerException"));
    // The failure stays within the meta-data lookup: a key answered from the package still works.
    // 2.0.15 is the version a device has when the profile names none.
    EXPECT_EQ(AndroidHelper::GetPackageValue("version"), "2.0.15");
}

TEST_F(AndroidHelperTest, DebugDeviceWhenAnInstalledPackageHoldsTheMarkerInAnyCase) {
    // The matching name stands second of three, so the log can show both that the walk reached it
    // and that it went no further.
    Start(R"({"installed_packages": ["com.android.vending", "com.Qa.TrevMox.tools", "org.virelune.sample"]})");
    EXPECT_TRUE(AndroidHelper::isDebug());
    EXPECT_TRUE(Logged("packageName = com.Qa.TrevMox.tools"));
    // The first line logs the name as installed, the second its lowercase form. The lowercase form
    // is the one that makes the match independent of case.
    EXPECT_TRUE(Logged("packageNameNumber = com.qa.trevmox.tools"));
    // The walk stops at the first match.
    EXPECT_FALSE(Logged("packageNameNumber = org.virelune.sample"));
    // Unlike isDebug, the list does not end at the match: it holds all three names in device
    // order, in lowercase.
    EXPECT_EQ(AndroidHelper::GetAllInstallPackage(),
              (std::vector<std::string>{"com.android.vending", "com.qa.trevmox.tools", "org.virelune.sample"}));
}

TEST_F(AndroidHelperTest, NoDebugMarkerNoDebugDevice) {
    // The second name is a near miss: its letters are those of the match in the test above, but a
    // dot splits them, so a comparison that ignored punctuation would wrongly report a debug
    // device.
    Start(R"({"installed_packages": ["com.android.vending", "org.trevmo.x"]})");
    EXPECT_FALSE(AndroidHelper::isDebug());
#if !defined(VIRELUNE_PLATFORM_IOS)
    EXPECT_FALSE(NativeHelper::isDebug());
#endif
}

TEST_F(AndroidHelperTest, SignatureDigestIsFortyLowercaseHexDigits) {
    Start(R"({"package": {"signature": "010203"}})");
    // Forty digits are 20 bytes with two digits each. This digest holds the bytes 08 and 07 in a
    // row, so formatting without zero padding would give 38 digits and fail here.
    EXPECT_EQ(AndroidHelper::GetPackageSignatures(), "7037807198c22a7d2b0807371d763779a84fdfcf");
    EXPECT_EQ(AndroidHelper::PackageSignatures(), "7037807198c22a7d2b0807371d763779a84fdfcf");
}

// Gives the running Java device another profile, keeping AndroidHelper's
// state: what it kept shows as an answer the new device would not give.
void ReconfigureDevice(const std::string& json) {
    // The call goes straight to the Java class. Going through Start instead would run
    // ResetForNewProcess and wipe the very state the caller wants to observe.
    interop::JavaClass("org.virelune.device.Device").CallStatic("configure", {json, "", nullptr});
}

TEST_F(AndroidHelperTest, APresentSignatureIsKeptANullOneIsAskedForAgain) {
    // The first answer is null. If null were kept like a digest, the second question would still
    // get null although the device has a signature by then.
    Start(R"({"package": {"signature": null}})");
    EXPECT_EQ(AndroidHelper::GetPackageSignatures(), std::nullopt);
    ReconfigureDevice(R"({"package": {"signature": "010203"}})");
    EXPECT_EQ(AndroidHelper::GetPackageSignatures(), "7037807198c22a7d2b0807371d763779a84fdfcf");
    // Two traps in one profile: asking the device again would either raise the injected error or,
    // without it, give the digest of other bytes. Getting the old digest back shows that the
    // device was not asked.
    ReconfigureDevice(R"({"package": {"signature": "0a0b"},
                          "throws": {"android.content.pm.PackageManager.getPackageInfo": "java.lang.Error"}})");
    EXPECT_EQ(AndroidHelper::GetPackageSignatures(), "7037807198c22a7d2b0807371d763779a84fdfcf");
}

// The caches are shared by the game thread, the UI thread and Java threads.
TEST_F(AndroidHelperTest, TheCachesAreSafeFromManyThreads) {
    Start(R"({"package": {"name": "com.example.threads", "signature": "010203"}})");
    AndroidHelper::isDebug();  // the game thread starts the device, as in a run
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    // Eight threads of 20 rounds make 160 checks. Each round adds 1 only if both values are right,
    // so a single wrong answer leaves the total below 160.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                good += AndroidHelper::PackageName() == "com.example.threads" &&
                        AndroidHelper::PackageSignatures() == "7037807198c22a7d2b0807371d763779a84fdfcf";
        });
    // The threads use `good` by reference, so they must be joined before the total is read and
    // before the locals go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 160);
}

TEST_F(AndroidHelperTest, DeviceAnswersFromTheProfile) {
    Start(R"({"intent_extras": {"launch": "push"}, "resources": {"strings": {"greeting": "hello", "other": "x"}},
              "obb_dir": "/obb/here", "locale": {"language": "de", "country": "AT"},
              "screen": {"width": 720, "height": 1600, "visible_height": 1000}})");
    EXPECT_EQ(AndroidHelper::GetStringExtra("launch"), "push");
    EXPECT_EQ(AndroidHelper::GetStringExtra("absent"), std::nullopt);
    EXPECT_EQ(AndroidHelper::GetResourceString("other"), "x");
    EXPECT_EQ(AndroidHelper::GetResourceString("absent"), std::nullopt);
    EXPECT_EQ(AndroidHelper::GetObbDir(), "/obb/here");
    EXPECT_EQ(AndroidHelper::SystemCountry(), "AT");
#if !defined(VIRELUNE_PLATFORM_IOS)
    EXPECT_EQ(NativeHelper::GetSystemCountry(), "AT");
#endif
    // The keyboard takes the part of the screen that is not visible: 1600 - 1000 = 600.
    EXPECT_FLOAT_EQ(AndroidHelper::GetKeyboardHeight(), 600.0f);
    EXPECT_TRUE(AndroidHelper::GooglePlayAvailability());
    // 0 is Google Play services' success code, so a logged 0 goes with the answer true.
    EXPECT_TRUE(Logged("isGooglePlayServicesAvailable : 0"));
    // The start values all differ from the expected 0, 0, 720, 1600, so an output that GetSafeArea
    // leaves unwritten shows up as a mismatch.
    float x = -1, y = -1, w = 0, h = 0;
    NativeHelper::GetSafeArea(x, y, w, h);
    EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({0, 0, 720, 1600}));
    EXPECT_EQ(AndroidHelper::GetCurrentActivity().ClassName(), "org.virelune.engine.GameActivity");
}

// The platform asks the engine for the screen: the profile's sets it unless
// the command line's --screen does, and the default is the engine's. The
// device's view is as large as that screen, its visible part never more.
TEST_F(AndroidHelperTest, SafeAreaAndKeyboardFollowTheEnginesScreen) {
    struct Case {
        const char* profile;
        int screenWidth, screenHeight;  // --screen; 0: none
        float width, height, keyboard;
    };
    // Row by row: the default screen is fully visible, so the keyboard is 0. --screen beats the
    // profile's 720x1600, and the keyboard is 1920 - 1000 = 920. A visible height of 2400 is cut
    // to the screen's 1920, giving 0 and not -480. A profile with a height alone keeps the default
    // width of 1080, and 2400 - 1500 = 900.
    const Case cases[] = {
        {"{}", 0, 0, 1080, 1920, 0},
        {R"({"screen": {"width": 720, "height": 1600, "visible_height": 1000}})", 1080, 1920, 1080, 1920, 920},
        {R"({"screen": {"visible_height": 2400}})", 0, 0, 1080, 1920, 0},
        {R"({"screen": {"height": 2400, "visible_height": 1500}})", 0, 0, 1080, 2400, 900},
    };
    for (const auto& c : cases) {
        // Start runs this after it has set the device profile in the options. Zeros mean no
        // --screen was given and leave the size to the profile or the engine's default.
        Start(c.profile, {}, [&](engine::EngineOptions& o) {
            o.screenWidth = c.screenWidth;
            o.screenHeight = c.screenHeight;
        });
        float x = -1, y = -1, w = 0, h = 0;
        NativeHelper::GetSafeArea(x, y, w, h);
        EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({0, 0, c.width, c.height})) << c.profile;
        EXPECT_FLOAT_EQ(AndroidHelper::GetKeyboardHeight(), c.keyboard) << c.profile;
    }
}

// Each failure path of the helper, made to happen by the device.
TEST_F(AndroidHelperTest, FailuresAreCaughtOrPropagatedAsDescribed) {
    // Each entry maps a Java method, with its full class name, to the exception it throws. The
    // faults are all active at once, so each check below must reach its own fault without tripping
    // over another.
    Start(R"({"throws": {
        "android.content.Intent.getStringExtra": "java.lang.IllegalStateException",
        "android.content.res.Resources.getString": "java.lang.IllegalStateException",
        "android.content.Context.getObbDir": "java.lang.SecurityException",
        "com.google.android.gms.common.GoogleApiAvailability.isGooglePlayServicesAvailable": "java.lang.SecurityException",
        "android.content.pm.PackageManager.getInstalledPackages": "android.content.pm.PackageManager$NameNotFoundException",
        "android.content.pm.PackageManager.getApplicationInfo": "android.content.pm.PackageManager$NameNotFoundException",
        "android.app.AlertDialog$Builder.show": "java.lang.IllegalStateException",
        "android.view.View.getWindowVisibleDisplayFrame": "java.lang.IllegalStateException",
        "android.content.ClipboardManager.setPrimaryClip": "java.lang.SecurityException",
        "android.app.Activity.startActivity": "android.content.ActivityNotFoundException"
    }})");
    // The class's first use lists the packages, which fails here.
    EXPECT_FALSE(AndroidHelper::isDebug());
    // The failed package listing may have left an "Exception:" line. It has to go, because the
    // next checks demand that no such line exists.
    log().Clear();
    // Null, nothing logged.
    EXPECT_EQ(AndroidHelper::GetStringExtra("x"), std::nullopt);
    EXPECT_EQ(AndroidHelper::GetObbDir(), std::nullopt);
    EXPECT_FALSE(LoggedPart("Exception:"));

    // "Exception:" and false / null / an empty list.
    EXPECT_FALSE(AndroidHelper::GooglePlayAvailability());
    // The text after the prefix is the exception as Java prints it, class and then message. The
    // message names the faulted method, so the line proves which fault was hit.
    EXPECT_TRUE(
        Logged("Exception:java.lang.SecurityException: simulated by the device profile "
               "(com.google.android.gms.common.GoogleApiAvailability.isGooglePlayServicesAvailable)"));
    EXPECT_TRUE(AndroidHelper::GetAllInstallPackage().empty());
    EXPECT_TRUE(LoggedPart("Exception:android.content.pm.PackageManager$NameNotFoundException"));
    // The two keys take different paths: "channel" needs getApplicationInfo, which throws here,
    // while "id" needs only the package name and still answers.
    EXPECT_EQ(AndroidHelper::GetPackageValue("channel"), std::nullopt);
    EXPECT_EQ(AndroidHelper::GetPackageValue("id"), "org.virelune.sample");

    // Propagates.
    EXPECT_THROW(AndroidHelper::GetKeyboardHeight(), interop::JavaException);
    // The dialog is made on the UI thread: its failure is an "Exception:" line.
    AndroidHelper::ShowAlert("t", "m", "OK", nullptr);
    // ShowAlert returns before the dialog is made, so its failure can be looked for only once the
    // UI thread has worked off what was posted to it.
    platform::android::SimulatedDevice::Settle();
    EXPECT_TRUE(
        Logged("Exception:java.lang.IllegalStateException: simulated by the device profile "
               "(android.app.AlertDialog$Builder.show)"));

    // The UI-thread parts.
    log().Clear();
    // The log was cleared just before because the failures above wrote "Exception:" lines, and the
    // clipboard's failure is expected to write none.
    AndroidHelper::CopyTextToClipboard("abc");
    AndroidHelper::OpenGooglePlayStore();
    platform::android::SimulatedDevice::Settle();
    // A failed copy is swallowed: neither the device's clipboard line nor an error appears, so a
    // caller cannot tell from the log that nothing was copied.
    EXPECT_FALSE(LoggedPart("clipboard"));
    EXPECT_FALSE(LoggedPart("Exception:"));
    // The store page reports at Error level, not as an "Exception:" line at Info: one line on
    // entry, one from the UI thread, and one with the caught exception.
    EXPECT_TRUE(log().Has(LogLevel::Error, "OpenGooglePlayStore"));
    EXPECT_TRUE(log().Has(LogLevel::Error, "OpenGooglePlayStore - runOnUiThread "));
    EXPECT_TRUE(log().Contains(LogLevel::Error, "OpenGooglePlayStore : android.content.ActivityNotFoundException"));
}

// The JDK's classes the platform calls fault where the interop calls them,
// so the described failure paths of SystemCountry and GetObbDir are reached.
TEST_F(AndroidHelperTest, JdkFaultsAreInjectedWhereTheInteropCallsThem) {
    Start(R"({"throws": {"java.util.Locale.getCountry": "java.lang.SecurityException",
                         "java.io.File.getPath": "no.such.Exception"}})");
    // The two helpers fail differently: SystemCountry logs the exception and returns an empty
    // string, while GetObbDir returns null and logs nothing.
    EXPECT_EQ(AndroidHelper::SystemCountry(), "");
    EXPECT_TRUE(
        Logged("Exception:java.lang.SecurityException: simulated by the device profile "
               "(java.util.Locale.getCountry)"));
    log().Clear();
    EXPECT_EQ(AndroidHelper::GetObbDir(), std::nullopt);
    EXPECT_FALSE(LoggedPart("Exception:"));
    try {
        // These are the Java calls behind GetObbDir made by hand. GetObbDir swallows the
        // exception, so its class can be seen only without the helper in between.
        AndroidHelper::GetCurrentActivity().Call<interop::JavaObject>("getObbDir").Call<std::string>("getPath");
        ADD_FAILURE() << "getPath did not fail";
    } catch (const interop::JavaException& e) {
        // An exception class the JDK lacks becomes a RuntimeException.
        EXPECT_EQ(e.javaClass(), "java.lang.RuntimeException");
    }
    // The next run's profile has none: nothing is injected any more.
    Start();
    // Start without arguments uses the default device, whose country is US. Getting it shows that
    // the fault on the JDK's own Locale class did not outlive the profile that set it.
    EXPECT_EQ(AndroidHelper::SystemCountry(), "US");
    // A device method with no fault of its own fails where the platform calls it.
    Start(R"({"throws": {"android.graphics.Rect.height": "java.lang.IllegalStateException"}})");
    EXPECT_THROW(AndroidHelper::GetKeyboardHeight(), interop::JavaException);
}

// Every fault must name a method the device (or the JDK) has: a misspelt
// key is refused with the nearest name, never silently ignored.
TEST_F(AndroidHelperTest, AFaultNoMethodAnswersIsRefusedNamingTheNearest) {
    struct Case {
        const char* key;
        const char* message;  // null: accepted
    };
    // The refused keys cover three cases with different wording: a known class without that
    // method, an unknown class, and an unknown sdk key. The constructor is named <init>, as in
    // Java class files.
    const Case cases[] = {
        {"android.app.AlertDialog$Builder.show", nullptr},
        {"android.app.AlertDialog$Builder.<init>", nullptr},
        {"java.io.File.getPath", nullptr},
        {"sdk.SupportUi.OpenHelpCenter", nullptr},
        {"android.app.AlertDialog$Builder.shwo",
         "android.app.AlertDialog$Builder has no method shwo; the nearest is "
         "\"show\""},
        {"com.quellor.LocalNotificationHelpr.InitNotification",
         "the device has no class com.quellor.LocalNotificationHelpr; the nearest is "
         "\"com.quellor.LocalNotificationHelper\""},
        {"sdk.SupportUI.OpenHelpCenter",
         "no SDK stand-in takes this fault; the nearest is "
         "\"sdk.SupportUi.OpenHelpCenter\""},
    };
    for (const auto& c : cases) {
        // For java.io.File.getPath this builds {"throws": {"java.io.File.getPath":
        // "java.lang.IllegalStateException"}}. The exception class stays the same, so a refusal
        // can only come from the key.
        const std::string json = std::string(R"({"throws": {")") + c.key + R"(": "java.lang.IllegalStateException"}})";
        if (!c.message) {
            EXPECT_NO_THROW(support::Profile(json)) << c.key;
            continue;
        }
        // Keys are checked while the profile is read, so no engine has to be started. ADD_FAILURE
        // throws nothing itself and cannot end up in the catch below.
        try {
            support::Profile(json);
            ADD_FAILURE() << c.key << " was accepted";
        } catch (const engine::DeviceProfileError& e) {
            // The message gives the place first: the file name that support::Profile passes on,
            // then the path in the JSON, such as "test.json: throws.sdk.SupportUI.OpenHelpCenter:
            // ", then the reason.
            EXPECT_EQ(e.what(), std::string("test.json: throws.") + c.key + ": " + c.message);
        }
    }
}

TEST_F(AndroidHelperTest, PackageNameFailureReachesTheCaller) {
    Start(R"({"throws": {"android.content.Context.getPackageName": "java.lang.IllegalStateException"}})");
    EXPECT_THROW(AndroidHelper::PackageName(), interop::JavaException);
    // Looking up the signature needs the package name first, so the same fault comes out of this
    // call as well.
    EXPECT_THROW(AndroidHelper::GetPackageSignatures(), interop::JavaException);
    // Inside GetPackageValue the same failure is caught.
    EXPECT_EQ(AndroidHelper::GetBundleId(), std::nullopt);
    EXPECT_TRUE(LoggedPart("Exception:java.lang.IllegalStateException"));
}

TEST_F(AndroidHelperTest, StorePageAndClipboardShowOnTheDevice) {
    Start(R"({"package": {"name": "com.example.game"}})");
    AndroidHelper::OpenGooglePlayStore();
    AndroidHelper::CopyTextToClipboard("player-42");
    platform::android::SimulatedDevice::Settle();
    // The page's id parameter is the package name from the profile, so the link follows the
    // running game and is not a fixed text.
    EXPECT_TRUE(Logged("device: page opened: https://play.google.com/store/apps/details?id=com.example.game"));
    EXPECT_TRUE(Logged("device: clipboard: label \"playerId\", text \"player-42\""));
}

TEST_F(AndroidHelperTest, AlertButtonsRunTheirActionOnTheGameThread) {
    struct Case {
        const char* answer;
        const char* pressed;
        const char* ran;
    };
    // The two rounds differ only in the answer the device gives. Each must run its own action and
    // not the other's, which `ran` records.
    for (const Case c : {Case{"positive", "OK", "ok"}, Case{"negative", "Cancel", "cancel"}}) {
        Start(std::string(R"({"dialogs": {"answer": ")") + c.answer + R"(", "after_seconds": 0.5}})");
        std::string ran;
        std::thread::id where;
        // Both actions hold references to locals of this round, so the button must be pressed
        // before the round ends. Pass below sees to that.
        AndroidHelper::ShowAlert(
            "Update", "A new version is out", "OK", [&] { ran = "ok", where = std::this_thread::get_id(); }, "Cancel",
            [&] { ran = "cancel", where = std::this_thread::get_id(); });
        platform::android::SimulatedDevice::Settle();
        EXPECT_TRUE(Logged(
            "device: dialog shown: title \"Update\", message \"A new version is out\", buttons \"OK\", \"Cancel\""));
        // Ten frames at 60 a second are about 0.17 s, well short of the 0.5 s delay. Pass(0.5)
        // then adds 32 frames, which takes the clock past it.
        engine_->StepFrames(10);
        EXPECT_EQ(ran, "");  // not before its time
        Pass(0.5);
        EXPECT_TRUE(Logged(std::string("device: dialog button pressed: \"") + c.pressed + "\"")) << c.answer;
        EXPECT_EQ(ran, c.ran);
        // The thread that steps the frames is the game thread, so equal ids show that the action
        // was brought back from the UI thread.
        EXPECT_EQ(where, std::this_thread::get_id());
    }
}

// As on a phone, a dialog needs a thread with a Looper: made on the game
// thread it throws, which is why ShowAlert makes it on the UI thread.
TEST_F(AndroidHelperTest, ADialogMadeOffTheUiThreadThrowsAsOnAPhone) {
    Start();
    // Creating the builder and setting the title work on this thread. Only show() needs the
    // Looper, so the try block holds that call alone.
    auto builder = interop::JavaObject::New("android.app.AlertDialog$Builder", {AndroidHelper::GetCurrentActivity()});
    builder.Call<interop::JavaObject>("setTitle", {AndroidHelper::toJavaString("t")});
    try {
        builder.Call<interop::JavaObject>("show");
        ADD_FAILURE() << "show() off the UI thread did not throw";
    } catch (const interop::JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.RuntimeException");
        EXPECT_NE(std::string(e.what()).find("Can't create handler inside thread"), std::string::npos) << e.what();
    }
    // Checked before ShowAlert, because the dialog shown next writes the same kind of line and
    // would hide a dialog left by the failed call.
    EXPECT_FALSE(LoggedPart("dialog shown"));
    AndroidHelper::ShowAlert("t", "m", "OK", nullptr);
    platform::android::SimulatedDevice::Settle();
    EXPECT_TRUE(Logged("device: dialog shown: title \"t\", message \"m\", buttons \"OK\""));
}

TEST_F(AndroidHelperTest, AButtonWithoutActionOnlyDismisses) {
    Start(R"({"dialogs": {"after_seconds": 0}})");
    AndroidHelper::ShowAlert("t", "m", "OK", nullptr);
    // With two buttons and no answer named in the profile, the device presses the positive one,
    // hence "Fine" and not "No" below.
    AndroidHelper::ShowAlert("t2", "m2", "Fine", nullptr, "No", nullptr);
    Pass(0.1);
    EXPECT_TRUE(Logged("device: dialog button pressed: \"OK\""));
    EXPECT_TRUE(Logged("device: dialog button pressed: \"Fine\""));
    EXPECT_TRUE(log().texts(LogLevel::Warning).empty());
}

TEST_F(AndroidHelperTest, NativeActionsRunOnTheUiThread) {
    Start();
    std::atomic<int> sum{0};
    std::thread::id ui;
    AndroidHelper::RunOnUiThread([&] { ui = std::this_thread::get_id(); });
    // The arguments are given now and handed to the action later on the UI thread: 5 plus the 3
    // letters of "abc" adds 8 to the sum.
    AndroidHelper::RunOnUiThread(Action<int, std::string>([&](int a, std::string s) { sum += a + int(s.size()); }), 5,
                                 std::string("abc"));
    AndroidHelper::RunOnUiThread(Action<>());  // posts nothing
    // The exception must end only its own action. The one posted after it still adds its 100,
    // which makes 8 + 100 = 108.
    AndroidHelper::RunOnUiThread([] { throw std::runtime_error("dropped"); });
    AndroidHelper::RunOnUiThread(Action<int>([&](int a) { sum += a; }), 100);
    platform::android::SimulatedDevice::Settle();
    EXPECT_EQ(sum.load(), 108);
    EXPECT_NE(ui, std::this_thread::get_id());
    // An id that was never set also differs from the current thread's. This second comparison
    // proves that the action really ran.
    EXPECT_NE(ui, std::thread::id());
    EXPECT_FALSE(LoggedPart("uncaught"));
}

// The bindings must be registered before the environment is built. The environment is given a
// pointer to the registry, so callers declare the registry first and it is destroyed last.
std::unique_ptr<script::LuaEnv> PlatformEnv(script::Registry& registry) {
    script::RegisterPlatformBindings(registry);
    script::LuaEnvOptions options;
    options.registry = &registry;
    return std::make_unique<script::LuaEnv>(options);
}

// A script function never runs on the UI thread: it comes back to the game
// thread, after the UI work posted before it.
TEST_F(AndroidHelperTest, ScriptFunctionsGivenToTheUiThreadRunOnTheGameThread) {
    Start();
    script::Registry registry;
    auto env = PlatformEnv(registry);
    std::atomic<bool> uiDone{false};
    AndroidHelper::RunOnUiThread([&] { uiDone = true; });
    env->DoString("ran = false; CS.AndroidHelper.RunOnUiThread(function() ran = true end)");
    // Still false whatever the UI thread has done so far: the function waits for a frame of the
    // game thread, and none has been stepped yet.
    EXPECT_FALSE(env->Eval<bool>("return ran"));
    // Settle alone is not enough. It lets the UI thread pass the function on, and the frame after
    // it runs the function.
    platform::android::SimulatedDevice::Settle();
    EXPECT_TRUE(uiDone);
    engine_->StepFrames(1);
    EXPECT_TRUE(env->Eval<bool>("return ran"));
    EXPECT_TRUE(log().texts(LogLevel::Warning).empty());
}

// What a script function raises there is dropped, as an action failing on
// the UI thread is: no log line, and nothing for --strict to count.
TEST_F(AndroidHelperTest, AScriptFunctionRaisingAfterTheUiThreadIsDroppedUnlogged) {
    Start();
    script::Registry registry;
    auto env = PlatformEnv(registry);
    // The counter is static and may already hold errors from earlier tests, so the check compares
    // with this value and not with zero.
    const auto errorsBefore = script::RunReport::scriptErrors();
    // Both functions are posted before either runs, so `after` can become true only if the error
    // in the first leaves the second in place.
    env->DoString(R"(
        after = false
        CS.AndroidHelper.RunOnUiThread(function() error("raised on purpose") end)
        CS.AndroidHelper.RunOnUiThread(function() after = true end)
    )");
    platform::android::SimulatedDevice::Settle();
    engine_->StepFrames(1);
    EXPECT_TRUE(env->Eval<bool>("return after"));  // the next one still runs
    EXPECT_FALSE(log().Contains(LogLevel::Error, "raised on purpose"));
    EXPECT_FALSE(log().Contains(LogLevel::Info, "raised on purpose"));
    EXPECT_EQ(script::RunReport::scriptErrors(), errorsBefore);
}

// Pressed after the scripts are gone: one warning at most, nothing else.
TEST_F(AndroidHelperTest, ButtonsPressedAfterTheScriptsQuitDoNoHarm) {
    // The delay keeps the button unpressed until the inner block has ended, so the press meets a
    // callback whose Lua environment is already destroyed.
    Start(R"({"dialogs": {"after_seconds": 0.2}})");
    {
        script::Registry registry;
        auto env = PlatformEnv(registry);
        env->DoString(R"(CS.AndroidHelper.ShowAlert("t", "m", "OK", function() pressed = true end, "No", nil))");
    }
    // This steps 20 frames, about 0.33 s, which is past the 0.2 s delay.
    Pass(0.3);
    EXPECT_TRUE(Logged("device: dialog button pressed: \"OK\""));
    EXPECT_LE(log().texts(LogLevel::Warning).size(), 1u);
    EXPECT_TRUE(log().texts(LogLevel::Error).empty());
}

TEST_F(AndroidHelperTest, ScriptsSeeTheMembersAndTheirFailures) {
    Start(R"({"throws": {"android.view.View.getWindowVisibleDisplayFrame": "java.lang.IllegalStateException"}})");
    script::Registry registry;
    auto env = PlatformEnv(registry);
    // Scripts read PackageName, isDebug and GooglePlayAvailability as values without parentheses,
    // while the Get functions are called. A null from C++ arrives as nil, and 20015 is the default
    // device's version code.
    EXPECT_EQ(env->Eval<std::string>(R"(
        local A = CS.AndroidHelper
        return table.concat({A.GetBundleId(), A.PackageName, tostring(A.isDebug), tostring(A.GooglePlayAvailability),
                             A.GetPackageValue("versionCode"), tostring(A.GetStringExtra("none")),
                             A.GetCurrentActivity():ClassName()}, " ")
    )"),
              "org.virelune.sample org.virelune.sample false true 20015 nil org.virelune.engine.GameActivity");
    // A Java exception reaches Lua as an error whose value can be joined to a string. Its text has
    // no "Exception:" prefix, because here no helper caught and logged it.
    EXPECT_EQ(env->Eval<std::string>(R"(
        local ok, err = pcall(CS.AndroidHelper.GetKeyboardHeight)
        return tostring(ok) .. " " .. err
    )"),
              "false java.lang.IllegalStateException: simulated by the device profile "
              "(android.view.View.getWindowVisibleDisplayFrame)");
    // The four output parameters of the C++ function become four return values. The injected fault
    // does not disturb them: the safe area comes from the engine's screen, not from the view's
    // visible frame.
    EXPECT_EQ(env->Eval<std::string>(R"(
        local x, y, w, h = CS.NativeHelper.GetSafeArea()
        return string.format("%g %g %g %g", x, y, w, h)
    )"),
              "0 0 1080 1920");
}

}  // namespace

namespace {

// The companion library's activity helper: a result started through it
// reaches the registered listener on the UI thread (no screen answers here,
// so the request is cancelled).
TEST_F(AndroidHelperTest, TheActivityHelperReportsResultsToItsListener) {
    Start();
    // The start values differ from the expected 9006 and 0, so a listener that is not called
    // cannot pass. They are atomic because the listener writes them on another thread.
    std::atomic<int> code{-1}, result{99};
    std::atomic<bool> onUi{false};
    const auto game = std::this_thread::get_id();
    auto listener = std::make_shared<interop::FunctionProxy>("com.quellor.helper.ActivityResult");
    listener->On("onResult", [&](std::span<const interop::JavaValue> args) -> interop::JavaValue {
        code = args[0].asInt();
        result = args[1].asInt();
        onUi = std::this_thread::get_id() != game;
        return {};
    });
    interop::JavaClass fragment("com.quellor.helper.ActivityHelperFragment");
    interop::JavaObject activity = AndroidHelper::GetCurrentActivity();
    // Create ties the listener to the activity and has to come first, since FindActivity below
    // looks the helper up by that same activity.
    EXPECT_TRUE(fragment.CallStatic<bool>("Create", {activity, listener}));
    interop::JavaObject helper = fragment.CallStatic<interop::JavaObject>("FindActivity", {activity});
    helper.Call("startActivityForResult", {interop::JavaObject::New("android.content.Intent"), 9006});
    EXPECT_TRUE(Logged("device: activity started for a result: request code 9006"));
    Pass(0.05);
    EXPECT_EQ(code.load(), 9006);
    // 0 is Android's RESULT_CANCELED, the result of a request that no screen answered.
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(onUi.load());
}

}  // namespace
