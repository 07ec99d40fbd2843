// The scripts' face of the platform subsystem: NativeHelper, AndroidHelper,
// the iOS services, the engine's web form and Java object handles.
#include "platform/platform_bindings.h"

#include "script/bridge/lua_ref.h"
#include "script/bridge/registration.h"

#include "engine/web_form.h"
#include "interop/java_object.h"
#include "platform/android/android_helper.h"
#include "platform/ios/att_auth.h"
#include "platform/ios/ios_helper.h"
#include "platform/native_helper.h"

#include <cstdint>
#include <span>
#include <string>

namespace {

// DecompressionData(bytes, outputFileName) reads the script string in place:
// the compressed input is held once, by the script, never copied. Only Lua
// API calls that may raise run outside the try block, and no C++ object is
// alive across them.
int DecompressionData(lua_State* L) {
    // Registered with Raw, so Lua calls this function directly: the bridge does not count or
    // convert its arguments. The two checks below do that work. A missing or nil argument raises
    // Lua's own bad-argument error, and a third argument is ignored.
    size_t size = 0;
    // The length comes from Lua and not from a terminator, since packed bytes may hold zeros: for
    // the five bytes "ab\0cd" size is 5, where strlen would stop at 2. A number is accepted too
    // and turned into its text in the stack slot.
    const char* data = luaL_checklstring(L, 1, &size);
    size_t outputSize = 0;
    // Only a pointer and a length are kept for the name. The std::string is built further down,
    // inside the try block, because a raise from this check could leave the function without
    // running destructors.
    const char* output = luaL_checklstring(L, 2, &outputSize);
    bool ok = false;
    try {
        // The span stays valid because the script's string sits in stack slot 1 for the whole
        // call, which keeps the collector from freeing it; the view must not be kept after this
        // function returns. The temporary name is destroyed at the end of this statement, before
        // the next Lua call.
        ok = NativeHelper::DecompressionData(std::span(reinterpret_cast<const uint8_t*>(data), size),
                                             std::string(output, outputSize));
    } catch (...) {
        // No exception may pass into Lua's C frames, and no bridge wrapper stands around a Raw
        // function to catch one. The script therefore gets the same false for a thrown error,
        // running out of memory included, as for an unpack that reports failure, and no message
        // tells them apart.
        ok = false;
    }
    // Pushing a boolean allocates nothing, so this last Lua call cannot raise. It needs no stack
    // check, as Lua gives a C function LUA_MINSTACK free slots on entry.
    lua_pushboolean(L, ok);
    return 1;
}

// A script function given to RunOnUiThread never runs on the UI thread: the
// Lua state has no lock and belongs to the game thread. The UI thread hands
// it back to the game thread, so it runs in a later frame, after the UI work
// posted before it. What it raises is dropped without a log, as an action
// failing on the UI thread is.
void RunScriptOnUiThread(Action<> act) {
    // The test is made on the bare action, before it is wrapped. With nothing to run, neither
    // thread is given any work.
    if (!act) return;
    // Two hops: the outer lambda runs on the UI thread and does nothing but queue the action for
    // the game thread. Swallowing goes around the script's action and not around the posting, so
    // it takes effect where the script really runs. The act in the capture's initializer is the
    // parameter, the one in the body is the wrapped copy held by the lambda.
    AndroidHelper::RunOnUiThread([act = script::Swallowing(std::move(act))] { NativeHelper::RunOnGameThread(act); });
}

// Prepares a Java reference for the trip to a script. A Java null becomes an empty pointer, so no
// script object is ever made around a null reference; any other reference moves into shared
// storage that outlives this call.
std::shared_ptr<interop::JavaObject> Handle(interop::JavaObject o) {
    if (o.isNull()) return nullptr;
    // The move hands the reference over to the shared object, so the parameter must not be used
    // after this line.
    return std::make_shared<interop::JavaObject>(std::move(o));
}

}  // namespace

// Only describes classes to the registry; no Lua state is touched here. InstallRegistry later
// builds a table under CS from each description, so the names and parameter orders below are what
// scripts depend on. A renamed member does not fail at build time: scripts that still use the old
// name read nil with one warning, or get an error in strict mode.
void script::RegisterPlatformBindings(script::Registry& r) {
    // Static properties are read without parentheses and their getter runs on every read, so
    // nothing is cached by the bridge. They are given no setter here: assigning to isEditor raises
    // "'isEditor' is not a writable static member of NativeHelper". A slip such as isIos differs
    // from isIOS by two case changes, a distance of 2 within the limit of 3 for five letters, so
    // the warning suggests isIOS.
    r.Class<NativeHelper>("NativeHelper", "The device facade: platform flags, language, unpacker.")
        .StaticProperty("isEditor", "True inside the development editor.", [] { return NativeHelper::isEditor(); })
        .StaticProperty("isAndroid", "True on the Android build.", [] { return NativeHelper::isAndroid(); })
        .StaticProperty("isIOS", "True on the iOS build.", [] { return NativeHelper::isIOS(); })
        .StaticProperty("IsSimulateMode", "True on a device; in the editor, the simulate-mode flag.",
                        [] { return NativeHelper::IsSimulateMode(); })
        .StaticProperty("SystemLanguage", "The device language: the engine's SystemLanguage number.",
                        [] { return static_cast<int>(NativeHelper::SystemLanguage()); })
        .Static("GetPlatform", "\"Android\" on the Android build.", [] { return NativeHelper::GetPlatform(); })
        .Static("DecompressionFile",
                "Unpacks the .lzma file intputFileName into outputFileName; true when the whole output was made.",
                [](std::string intputFileName, std::string outputFileName) {
                    // Unlike the Raw entry that follows, this one is called through the bridge's
                    // error boundary: an exception reaches the script as an error, while false is
                    // an ordinary result.
                    return NativeHelper::DecompressionFile(intputFileName, outputFileName);
                })
        .Raw("DecompressionData",
             "(bytes, string) -> boolean: unpacks .lzma bytes into outputFileName; true when the whole output "
             "was made.",
             &DecompressionData)
        .StaticProperty("isDebug", "True on a QA debug device.", [] { return NativeHelper::isDebug(); })
        .StaticProperty("GooglePlayAvailability", "True when Google Play services are usable (asked on every read).",
                        [] { return NativeHelper::GooglePlayAvailability(); })
        .Static("GetSystemCountry", "The device's country code.", [] { return NativeHelper::GetSystemCountry(); })
        .Static("GetBundleId", "The application's package name; nil when it cannot be read.",
                [] { return NativeHelper::GetBundleId(); })
        .Static("PrepareDevice",
                "Starts the device's services in the background (the Java VM on Android), so the first device "
                "call later finds them ready; a failed start is reported by that call. For the update stage.",
                [] { NativeHelper::PrepareDevice(); })
        .Static("InitNotification", "Prepares local notifications (chooses the notification path).",
                [] { NativeHelper::InitNotification(); })
        .Static("SendLocalNotification",
                "(secondsAfter, title, text, iconBadgeNumber): schedules a local notification.",
                [](int secondsAfter, std::string title, std::string text, int iconBadgeNumber) {
                    NativeHelper::SendLocalNotification(secondsAfter, title, text, iconBadgeNumber);
                })
        .Static("CancelLocalNotification", "Cancels every scheduled local notification.",
                [] { NativeHelper::CancelLocalNotification(); })
        .Static("InitRemoteNotification", "Registers for push messages; fn(token) on the game thread.",
                [](Action<std::string> onToken) { NativeHelper::InitRemoteNotification(onToken); })
        .Static("ShowAlert", "(title, content, button, fn): a one-button alert; fn runs on the game thread.",
                [](std::string title, std::string content, std::string button, Action<> action) {
                    // Both ShowAlert entries land in one overload set, and the number of arguments
                    // alone picks between them. Because there are two, missing arguments are not
                    // filled with nil: five arguments give "wrong number of arguments to
                    // 'NativeHelper.ShowAlert' (4 or 6 expected, got 5)". A script that wants no
                    // callback must pass nil explicitly to reach the right count.
                    NativeHelper::ShowAlert(title, content, button, action);
                })
        .Static(
            "ShowAlert",
            "(title, content, buttonOK, fnOK, buttonCancel, fnCancel): a two-button alert; the pressed "
            "button's fn runs on the game thread.",
            [](std::string title, std::string content, std::string ok, Action<> actionOK, std::string cancel,
               Action<> actionCancel) { NativeHelper::ShowAlert(title, content, ok, actionOK, cancel, actionCancel); })
        .Static("GetSafeArea", "() -> x, y, w, h: 0, 0 and the screen size in pixels.",
                [] {
                    // Set to zero first, so the script would get zeros and not stray values if the
                    // call below left one of them unwritten.
                    float x = 0, y = 0, w = 0, h = 0;
                    NativeHelper::GetSafeArea(x, y, w, h);
                    // The tuple is what turns one C++ return value into four Lua results, so its
                    // order is the order a script unpacks them in.
                    return std::make_tuple(x, y, w, h);
                })
        .Static("GetFormdataform", "A web form with the fields UserId, SecretCode and ServerId, in this order.",
                [](std::string userId, std::string secretCode, std::string serverId) {
                    // All three parameters are strings, so neither the compiler nor the bridge
                    // notices if two of them are swapped.
                    return NativeHelper::GetFormdataform(userId, secretCode, serverId);
                })
        .Static("RunOnGameThread", "Runs fn on the game thread at the dispatcher's next pass (never at once).",
                [](Action<> act) { NativeHelper::RunOnGameThread(act); });

    // The dot in the name makes a nested table, so scripts reach the class as CS.engine.WebForm
    // and create a form by calling that table. An object can be pushed to a script only if its
    // type has a class registered; otherwise PushObject throws "no script binding for host type".
    r.Class<engine::WebForm>("engine.WebForm", "A web form, posted as multipart form data.")
        .Constructor<>("An empty form.")
        .Method("AddField", "Adds a text field.",
                [](engine::WebForm& f, std::string name, std::string value) { f.AddField(name, value); })
        .Property("data", "The body as it is posted.", [](const engine::WebForm& f) { return f.data(); })
        .Property("contentType", "The body's content type (multipart/form-data with its boundary).",
                  [](const engine::WebForm& f) { return f.contentType(); })
        .Property("fieldNames", "The field names, in order.", [](const engine::WebForm& f) {
            // The list is built anew on each read and is a snapshot: fields added later do not
            // appear in a list already taken. A loop should read the property once and keep the
            // result. A form without fields gives an empty list.
            std::vector<std::string> names;
            for (const auto& [k, v] : f.fields()) names.push_back(k);
            return names;
        });

    // No constructor is registered, so a script cannot create one and only receives handles from
    // calls such as GetCurrentActivity. Removing this class would make that call fail at the push,
    // since Handle's result would have no binding.
    r.Class<interop::JavaObject>("interop.JavaObject", "A Java object on the device.")
        .Method("ClassName", "The object's Java class name.",
                [](const interop::JavaObject& o) { return o.ClassName(); });

    // Some values are offered twice, as a function and as a property: GetPackageName() needs the
    // parentheses, PackageName must not have them. PrepareDevice is the one entry in this class
    // that forwards to NativeHelper, so both classes start the same work.
    r.Class<AndroidHelper>("AndroidHelper", "Android application and device services.")
        .Static("CancelLocalNotification", "Cancels every scheduled local notification.",
                [] { AndroidHelper::CancelLocalNotification(); })
        .Static("CopyTextToClipboard", "Puts text on the clipboard (label \"playerId\"), on the UI thread.",
                [](std::string text) { AndroidHelper::CopyTextToClipboard(text); })
        .Static("GetAllInstallPackage", "The installed package names, lower-cased.",
                [] { return AndroidHelper::GetAllInstallPackage(); })
        .Static("GetBundleId", "The application's package name; nil after a failure.",
                [] { return AndroidHelper::GetBundleId(); })
        .Static("GetCurrentActivity", "The current activity.",
                [] { return Handle(AndroidHelper::GetCurrentActivity()); })
        .Static("GetKeyboardHeight", "The on-screen keyboard's height in pixels.",
                [] { return AndroidHelper::GetKeyboardHeight(); })
        .Static("GetObbDir", "The expansion-file directory; nil after a failure.",
                [] { return AndroidHelper::GetObbDir(); })
        .Static("GetPackageName", "The application's package name.", [] { return AndroidHelper::GetPackageName(); })
        .Static("GetPackageSignatures", "SHA-1 of the signing certificate, 40 lowercase hex digits; nil when none.",
                [] { return AndroidHelper::GetPackageSignatures(); })
        .Static(
            "GetPackageValue",
            "\"id\", \"version\", \"versionCode\", \"name\" or a meta-data key; nil when absent or after a failure.",
            [](std::string key) { return AndroidHelper::GetPackageValue(key); })
        .Static("GetResourceString", "A string resource by name; nil when absent.",
                [](std::string name) { return AndroidHelper::GetResourceString(name); })
        .Static("GetStringExtra", "A text extra of the launch intent; nil when absent.",
                [](std::string name) { return AndroidHelper::GetStringExtra(name); })
        .Static("PrepareDevice",
                "Starts the device's services in the background (the Java VM on Android), so the first device "
                "call later finds them ready; a failed start is reported by that call. For the update stage.",
                [] { NativeHelper::PrepareDevice(); })
        .Static("InitNotification", "Prepares local notifications (chooses the notification path).",
                [] { AndroidHelper::InitNotification(); })
        .Static("InitRemoteNotification", "Registers for push messages; fn(token), later ones on the game thread.",
                [](Action<std::string> onToken) { AndroidHelper::InitRemoteNotification(onToken); })
        .Static("OpenGooglePlayStore", "Opens the game's store page.", [] { AndroidHelper::OpenGooglePlayStore(); })
        .Static("RunOnUiThread",
                "Passes fn through the Android UI thread: it runs on the game thread once the UI thread has done "
                "the work posted before it (a script never runs on the UI thread); what it raises is dropped.",
                [](Action<> act) { RunScriptOnUiThread(act); })
        .Static("SendLocalNotification", "(secondsAfter, title, text, id): schedules a local notification.",
                [](int secondsAfter, std::string title, std::string text, int id) {
                    // The last number is passed as an id here, where the NativeHelper and
                    // iOSHelper entries name it an icon badge number. Check that argument when
                    // moving a call from one class to another.
                    AndroidHelper::SendLocalNotification(secondsAfter, title, text, id);
                })
        .Static("ShowAlert", "(title, content, buttonOK, fn): a one-button alert; fn runs on the game thread.",
                [](std::string title, std::string content, std::string button, Action<> action) {
                    // Overloads are grouped per class, so this pair is separate from
                    // NativeHelper's, though it is chosen by count in the same way.
                    AndroidHelper::ShowAlert(title, content, button, action);
                })
        .Static(
            "ShowAlert",
            "(title, content, buttonOK, fnOK, buttonCancel, fnCancel): a two-button alert; the pressed "
            "button's fn runs on the game thread.",
            [](std::string title, std::string content, std::string ok, Action<> actionOK, std::string cancel,
               Action<> actionCancel) { AndroidHelper::ShowAlert(title, content, ok, actionOK, cancel, actionCancel); })
        .StaticProperty("GooglePlayAvailability", "True when Google Play services are usable (asked on every read).",
                        [] { return AndroidHelper::GooglePlayAvailability(); })
        .StaticProperty("PackageName", "The application's package name.", [] { return AndroidHelper::PackageName(); })
        .StaticProperty("PackageSignatures", "SHA-1 of the signing certificate; nil when none.",
                        [] { return AndroidHelper::PackageSignatures(); })
        .StaticProperty("SystemCountry", "The device's country code; empty after a failure.",
                        [] { return AndroidHelper::SystemCountry(); })
        .StaticProperty("isDebug", "True when a QA debug package is installed.",
                        [] { return AndroidHelper::isDebug(); });

    // Registered without a platform condition, so the table also exists on Android, and scripts
    // should test isIOS instead of probing for it. CanOpenURL answers with a number, and in Lua 0
    // counts as true: a script has to compare the result with 1.
    r.Class<iOSHelper>("iOSHelper", "iOS device services (inert in the Android build).")
        .StaticProperty("isDebug", "True when the QA companion's URL scheme opens.",
                        [] { return iOSHelper::isDebug(); })
        .Static("CanOpenURL", "1 when a URL with this scheme can be opened, else 0.",
                [](std::string url) { return iOSHelper::CanOpenURL(url); })
        .Static("GetCountryCode", "The device's region code.", [] { return iOSHelper::GetCountryCode(); })
        .Static("GetPackageValue", "A bundle value by key (\"id\": the bundle identifier).",
                [](std::string key) { return iOSHelper::GetPackageValue(key); })
        .Static("GetBundleId", "The bundle identifier.", [] { return iOSHelper::GetBundleId(); })
        .Static("GetOnOpenURL", "The URL the application was opened with.", [] { return iOSHelper::GetOnOpenURL(); })
        .Static("InitNotification", "Prepares local notifications.", [] { iOSHelper::InitNotification(); })
        .Static("SendLocalNotification", "(secondsAfter, title, text, iconBadgeNumber): schedules a notification.",
                [](int secondsAfter, std::string title, std::string text, int badge) {
                    iOSHelper::SendLocalNotification(secondsAfter, title, text, badge);
                })
        .Static("CancelLocalNotification", "Cancels every scheduled local notification.",
                [] { iOSHelper::CancelLocalNotification(); })
        .Static("InitRemoteNotification", "Registers for push messages; fn(token) on the game thread.",
                [](Action<std::string> onToken) { iOSHelper::InitRemoteNotification(onToken); })
        .Static("ShowAlert", "(title, content, buttonOK, fn): a one-button alert.",
                [](std::string title, std::string content, std::string button, Action<> action) {
                    // The action is handed on as it is, with no thread hop or wrapper added here,
                    // so iOSHelper::ShowAlert alone decides when and on which thread it runs.
                    iOSHelper::ShowAlert(title, content, button, action);
                })
        .Static("ShowAlert", "(title, content, buttonOK, fnOK, buttonCancel, fnCancel): a two-button alert.",
                [](std::string title, std::string content, std::string ok, Action<> actionOK, std::string cancel,
                   Action<> actionCancel) { iOSHelper::ShowAlert(title, content, ok, actionOK, cancel, actionCancel); })
        .Static("OpenAppStore", "Opens the game's App Store page.", [] { iOSHelper::OpenAppStore(); })
        .Static("CopyTextToClipboard", "Puts text on the clipboard.",
                [](std::string text) { iOSHelper::CopyTextToClipboard(text); });

    // The request returns nothing to the script; the status arrives later or at once only through
    // fn, as a plain integer. GetAuthorizationStatus is the one member that needs an instance,
    // made with CS.ATTAuth(). That constructor takes no arguments: passing one gives "wrong number
    // of arguments to 'ATTAuth' (0 expected, got 1)".
    r.Class<ATTAuth>("ATTAuth", "The App Tracking Transparency permission (inert in the Android build).")
        .Constructor<>("An instance, for the native side's status message.")
        .Static("RequestTrackingAuthorizationWithCompletionHandler", "Asks for the permission; fn(status).",
                [](Action<int> getResult) { ATTAuth::RequestTrackingAuthorizationWithCompletionHandler(getResult); })
        .Static("GetAppTrackingAuthorizationStatus", "The current authorization status.",
                [] { return ATTAuth::GetAppTrackingAuthorizationStatus(); })
        .Method("GetAuthorizationStatus", "The native side's status message (does nothing).",
                [](ATTAuth& a, std::string status) { a.GetAuthorizationStatus(status); });
}
