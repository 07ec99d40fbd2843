#include "platform/android/android_helper.h"

#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "network/loom.h"

#include <openssl/evp.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <mutex>
#include <utility>

using interop::JavaClass;
using interop::JavaObject;
using interop::JavaValue;

namespace {

constexpr const char* kPlayer = "org.virelune.engine.GamePlayer";

// The class's static state. The description leaves the caches unlocked; here
// every field that the game thread, the UI thread and Java callback threads
// may touch is guarded.
struct ClassState {
    // Guards the fields below that are not atomic. It is not recursive and is never held across a
    // Java call, which could be slow or come back into this class; Init takes it too, so Init must
    // run before a caller locks it.
    std::mutex mutex;
    std::atomic<bool> initialised{false};
    bool isDebug = false;
    std::optional<std::string> packageName;
    std::optional<std::string> signatures;
    std::atomic<bool> isAndroidO{false};
    std::vector<std::int32_t> ids;
};

ClassState& S() {
    static ClassState* s = new ClassState();  // Java threads may still call in at exit
    return *s;
}

std::mutex g_initMutex;
// Set while this thread is inside Init. checkIsDebug reaches Init again through
// GetAllInstallPackage and GetCurrentActivity, and without the flag that inner call would lock
// g_initMutex a second time on the same thread. Other threads see their own false value and wait
// for the mutex instead.
thread_local bool t_initialising = false;

// Class initialisation, once, on the thread that first uses the class.
void Init() {
    if (S().initialised.load(std::memory_order_acquire) || t_initialising) return;
    std::lock_guard lock(g_initMutex);
    if (S().initialised.load(std::memory_order_relaxed)) return;
    t_initialising = true;
    bool debug = false;
    try {
        debug = AndroidHelper::checkIsDebug();
    } catch (...) {
        t_initialising = false;
        throw;
    }
    t_initialising = false;
    {
        std::lock_guard state(S().mutex);
        S().isDebug = debug;
        S().ids.clear();
    }
    S().isAndroidO = false;
    S().initialised.store(true, std::memory_order_release);
}

void LogException(const std::exception& e) { engine::LogInfo(std::string("Exception:") + e.what()); }

// Passes a missing string to Java as null rather than as an empty string.
JavaValue Nullable(const std::optional<std::string>& text) { return text ? JavaValue(*text) : JavaValue(nullptr); }

std::string Lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127, hence the unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Returns the names in lower case. A failure is logged and ends the scan, but the names read so
// far are still returned, so a short or empty list does not prove that nothing else is installed.
std::vector<std::string> InstalledPackages() {
    std::vector<std::string> list;
    try {
        JavaObject pm = AndroidHelper::GetCurrentActivity().Call<JavaObject>("getPackageManager");
        JavaObject packages = pm.Call<JavaObject>("getInstalledPackages", {0});
        const int n = packages.Call<int>("size");
        for (int i = 0; i < n; ++i) {
            const std::string name = packages.Call<JavaObject>("get", {i}).Get<std::string>("packageName");
            engine::LogFormat(engine::LogLevel::Info, "packageName = {0}", name);
            list.push_back(Lower(name));
        }
    } catch (const std::exception& e) {
        LogException(e);
    }
    return list;
}

// Wraps the action to fit Loom's signature; the std::any argument is unused. An empty action is
// dropped here, because calling it later would fail on the game thread.
void QueueOnGameThread(Action<> action) {
    if (!action) return;
    Loom::QueueOnMainThread([action = std::move(action)](std::any) { action(); }, std::any());
}

}  // namespace

// ---- listeners ------------------------------------------------------------

AndroidHelper::DialogInterfaceOnClickListenerListener::DialogInterfaceOnClickListenerListener(Action<> action)
    : JavaProxy("android.content.DialogInterface$OnClickListener"), onAction(std::move(action)) {}

// Closes the dialog at once on the calling thread, then queues the action, so the dialog does not
// wait for the game thread. With an empty action the button still dismisses the dialog. Other
// methods of the interface are answered with an empty value.
JavaValue AndroidHelper::DialogInterfaceOnClickListenerListener::Invoke(std::string_view method,
                                                                        std::span<const JavaValue> args) {
    if (method != "onClick") return {};
    if (!args.empty() && !args[0].isNull()) args[0].object().Call("dismiss");
    QueueOnGameThread(onAction);
    return {};
}

AndroidHelper::TokenRefreshListener::TokenRefreshListener(Action<> action)
    : JavaProxy("com.quellor.TokenRefreshListener"), onAction(std::move(action)) {}

// Unlike the dialog listener, this runs the action directly on the Java thread that called, so the
// action must not assume it is on the game thread.
JavaValue AndroidHelper::TokenRefreshListener::Invoke(std::string_view method, std::span<const JavaValue>) {
    if (method == "Refresh" && onAction) onAction();
    return {};
}

// ---- application and device ----------------------------------------------

JavaObject AndroidHelper::GetCurrentActivity() {
    Init();
    return JavaClass(kPlayer).GetStatic<JavaObject>("currentActivity");
}

JavaObject AndroidHelper::toJavaString(const std::string& text) { return JavaObject::New("java.lang.String", {text}); }

// Gives nullopt both when the extra is absent and when a Java call fails; the failure is not
// logged.
std::optional<std::string> AndroidHelper::GetStringExtra(const std::string& name) {
    try {
        return GetCurrentActivity()
            .Call<JavaObject>("getIntent")
            .Call<std::optional<std::string>>("getStringExtra", {toJavaString(name)});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> AndroidHelper::GetResourceString(const std::string& name) {
    try {
        JavaObject resources = GetCurrentActivity().Call<JavaObject>("getResources");
        // Android's getIdentifier answers 0 for an unknown name and getString then throws for that
        // id, so an unknown resource ends in the catch below as nullopt.
        const int id = resources.Call<int>("getIdentifier", {toJavaString(name), "string", Nullable(GetBundleId())});
        return resources.Call<std::optional<std::string>>("getString", {id});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> AndroidHelper::GetObbDir() {
    try {
        return GetCurrentActivity().Call<JavaObject>("getObbDir").Call<std::optional<std::string>>("getPath");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool AndroidHelper::GooglePlayAvailability() {
    try {
        JavaObject activity = GetCurrentActivity();
        JavaObject api =
            JavaClass("com.google.android.gms.common.GoogleApiAvailability").CallStatic<JavaObject>("getInstance");
        const int code = api.Call<int>("isGooglePlayServicesAvailable", {activity});
        engine::LogFormat(engine::LogLevel::Info, "isGooglePlayServicesAvailable : {0}", code);
        // Zero is the SUCCESS code of Google Play services; any other code, such as a missing or
        // outdated installation, counts as unavailable.
        return code == 0;
    } catch (const std::exception& e) {
        LogException(e);
        return false;
    }
}

std::vector<std::string> AndroidHelper::GetAllInstallPackage() {
    Init();
    return InstalledPackages();
}

// Looks for checkApkName anywhere inside a package name, not only as the whole name. The names
// arrive in lower case, so a checkApkName with capitals would never match. Init calls this once
// and stores the result; isDebug returns that stored value without a new scan.
bool AndroidHelper::checkIsDebug() {
    for (const auto& name : GetAllInstallPackage()) {
        engine::LogFormat(engine::LogLevel::Info, "packageNameNumber = {0}", name);
        if (name.find(checkApkName) != std::string::npos) return true;
    }
    return false;
}

bool AndroidHelper::isDebug() {
    Init();
    std::lock_guard lock(S().mutex);
    return S().isDebug;
}

// Init sits inside the try so that a failed setup also gives an empty string. The string can be
// empty without a failure too, when the locale has no country.
std::string AndroidHelper::SystemCountry() {
    try {
        Init();
        return JavaClass("java.util.Locale").CallStatic<JavaObject>("getDefault").Call<std::string>("getCountry");
    } catch (const std::exception& e) {
        LogException(e);
        return {};
    }
}

// Four keys are answered from the package record: "id", "version", "versionCode" and "name". Any
// other key is looked up in the application's manifest meta-data. The numeric version code is
// turned into text, so 42 comes back as "42". Failures are logged and give nullopt.
std::optional<std::string> AndroidHelper::GetPackageValue(const std::string& key) {
    try {
        JavaObject pm = GetCurrentActivity().Call<JavaObject>("getPackageManager");
        JavaObject info = pm.Call<JavaObject>("getPackageInfo", {PackageName(), 0});
        if (key == "id") return info.Get<std::optional<std::string>>("packageName");
        if (key == "version") return info.Get<std::optional<std::string>>("versionName");
        if (key == "versionCode") return std::to_string(info.Get<int>("versionCode"));
        if (key == "name")
            return info.Get<JavaObject>("applicationInfo").Call<std::optional<std::string>>("loadLabel", {pm});
        const int flag = JavaClass("android.content.pm.PackageManager").GetStatic<int>("GET_META_DATA");
        // Without the GET_META_DATA flag Android leaves metaData null, and the lookup on the next
        // line would have nothing to read.
        JavaObject app = pm.Call<JavaObject>("getApplicationInfo", {PackageName(), flag});
        return app.Get<JavaObject>("metaData").Call<std::optional<std::string>>("getString", {key});
    } catch (const std::exception& e) {
        LogException(e);
        return std::nullopt;
    }
}

std::optional<std::string> AndroidHelper::GetBundleId() { return GetPackageValue("id"); }

std::string AndroidHelper::InternalGetPackageName() { return GetCurrentActivity().Call<std::string>("getPackageName"); }

// The lock is released while Java is asked, so two threads may both ask on first use; the first to
// store wins and both return the stored value. A failure propagates to the caller and leaves the
// cache empty.
std::string AndroidHelper::PackageName() {
    Init();
    {
        std::lock_guard lock(S().mutex);
        if (S().packageName) return *S().packageName;
    }
    std::string name = InternalGetPackageName();
    std::lock_guard lock(S().mutex);
    if (!S().packageName) S().packageName = name;
    return *S().packageName;
}

std::string AndroidHelper::GetPackageName() { return PackageName(); }

// Gives the SHA-1 of the first signing certificate as lower-case hex without separators: 20 digest
// bytes become 40 characters. A missing record, signature or byte array gives nullopt, while a
// failed Java call or digest throws.
std::optional<std::string> AndroidHelper::InternalGetPackageSignatures() {
    JavaObject pm = GetCurrentActivity().Call<JavaObject>("getPackageManager");
    // The constant is read through the object's own runtime class, which inherits it from
    // PackageManager.
    const int flag = JavaClass(pm.ClassName()).GetStatic<int>("GET_SIGNATURES");
    JavaObject info = pm.Call<JavaObject>("getPackageInfo", {PackageName(), flag});
    if (info.isNull()) return std::nullopt;
    const auto signatures = info.Get<std::vector<JavaObject>>("signatures");
    if (signatures.empty() || signatures.front().isNull()) return std::nullopt;
    const auto bytes = signatures.front().Call<std::optional<std::vector<std::uint8_t>>>("toByteArray");
    if (!bytes) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes->data(), bytes->size(), digest, &size, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, then the low half: the byte 0xA7 adds 'a' and then '7', and 0x05 adds
        // "05", so the leading zero is kept.
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

std::optional<std::string> AndroidHelper::PackageSignatures() {
    Init();
    {
        std::lock_guard lock(S().mutex);
        if (S().signatures) return S().signatures;
    }
    auto computed = InternalGetPackageSignatures();
    // A missing signature is not cached, so the next call asks Java again.
    if (!computed) return std::nullopt;
    std::lock_guard lock(S().mutex);
    if (!S().signatures) S().signatures = computed;
    return S().signatures;
}

std::optional<std::string> AndroidHelper::GetPackageSignatures() { return PackageSignatures(); }

namespace {

// A dialog can only be made on a thread with a Looper: the activity is read
// on the caller's thread (its failure reaches the caller), the dialog is
// built and shown on the UI thread, where a failure is an "Exception:" line.
void ShowAlertOnUiThread(const std::string& title, const std::string& content, const std::string& buttonOK,
                         Action<> actionOK, std::optional<std::string> buttonCancel, Action<> actionCancel) {
    JavaObject activity = AndroidHelper::GetCurrentActivity();
    activity.Call(
        "runOnUiThread", {interop::JavaRunnable::Make([=] {
            try {
                JavaObject builder = JavaObject::New("android.app.AlertDialog$Builder", {activity});
                builder.Call<JavaObject>("setTitle", {AndroidHelper::toJavaString(title)});
                builder.Call<JavaObject>("setMessage", {AndroidHelper::toJavaString(content)});
                builder.Call<JavaObject>(
                    "setPositiveButton",
                    {AndroidHelper::toJavaString(buttonOK),
                     std::make_shared<AndroidHelper::DialogInterfaceOnClickListenerListener>(actionOK)});
                if (buttonCancel)
                    builder.Call<JavaObject>(
                        "setNegativeButton",
                        {AndroidHelper::toJavaString(*buttonCancel),
                         std::make_shared<AndroidHelper::DialogInterfaceOnClickListenerListener>(actionCancel)});
                builder.Call<JavaObject>("show");
            } catch (const std::exception& e) {
                LogException(e);
            }
        })});
}

}  // namespace

void AndroidHelper::ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                              Action<> action) {
    ShowAlertOnUiThread(title, content, buttonOK, std::move(action), std::nullopt, nullptr);
}

void AndroidHelper::ShowAlert(const std::string& title, const std::string& content, const std::string& buttonOK,
                              Action<> actionOK, const std::string& buttonCancel, Action<> actionCancel) {
    ShowAlertOnUiThread(title, content, buttonOK, std::move(actionOK), buttonCancel, std::move(actionCancel));
}

void AndroidHelper::OpenGooglePlayStore() {
    engine::LogError("OpenGooglePlayStore");
    JavaObject activity = GetCurrentActivity();
    // The activity handle is copied into the runnable, which may run after this function has
    // returned. Exceptions are caught inside because the caller can no longer receive them and
    // they must not reach the UI thread's loop.
    activity.Call("runOnUiThread", {interop::JavaRunnable::Make([activity] {
                      try {
                          engine::LogError("OpenGooglePlayStore - runOnUiThread ");
                          const auto action = JavaClass("android.content.Intent").GetStatic<std::string>("ACTION_VIEW");
                          const std::string address = "https://play.google.com/store/apps/details?id=" + PackageName();
                          JavaObject uri = JavaClass("android.net.Uri").CallStatic<JavaObject>("parse", {address});
                          JavaObject intent = JavaObject::New("android.content.Intent", {action, uri});
                          activity.Call("startActivity", {intent});
                      } catch (const std::exception& e) {
                          engine::LogError(std::string("OpenGooglePlayStore : ") + e.what());
                      }
                  })});
}

void AndroidHelper::CopyTextToClipboard(const std::string& text) {
    // The text is captured by value because the caller's string may be gone by the time the UI
    // thread runs this. RunOnUiThread swallows exceptions, so a failed copy is silent.
    RunOnUiThread([text] {
        JavaObject activity = GetCurrentActivity();
        const auto service = JavaClass("android.content.Context").GetStatic<std::string>("CLIPBOARD_SERVICE");
        JavaObject clipboard = activity.Call<JavaObject>("getSystemService", {service});
        JavaObject clip = JavaClass("android.content.ClipData")
                              .CallStatic<JavaObject>("newPlainText", {toJavaString("playerId"), toJavaString(text)});
        clipboard.Call("setPrimaryClip", {clip});
    });
}

float AndroidHelper::GetKeyboardHeight() {
    JavaObject view = GetCurrentActivity().Get<JavaObject>("mPlayer").Call<JavaObject>("getView");
    JavaObject rect = JavaObject::New("android.graphics.Rect");
    view.Call("getWindowVisibleDisplayFrame", {rect});
    const int visible = rect.Call<int>("height");
    return static_cast<float>(engine::ui::Screen::height() - visible);
}

// Only the action's own exceptions are dropped; failing to get the activity or to post the
// runnable still throws to the caller. An empty action does nothing.
void AndroidHelper::RunOnUiThread(Action<> act) {
    if (!act) return;
    GetCurrentActivity().Call("runOnUiThread", {interop::JavaRunnable::Make([act = std::move(act)] {
                                  try {
                                      act();
                                  } catch (...) {
                                      // A failing action is dropped: the UI thread must keep running.
                                  }
                              })});
}

// Does not run Init, so before the class is first used this gives whatever the flag holds, false
// by default.
bool AndroidHelper::isAndroidO() { return S().isAndroidO.load(); }

std::vector<std::int32_t> AndroidHelper::cacheLocalNotificationId() {
    std::lock_guard lock(S().mutex);
    return S().ids;
}

// Puts the state back as it was before first use, so the next Init scans the packages again. The
// locks are taken in the same order as in Init, g_initMutex first; the opposite order could
// deadlock with it.
void AndroidHelper::ResetForNewProcess() {
    std::lock_guard init(g_initMutex);
    std::lock_guard lock(S().mutex);
    S().initialised = false;
    S().isDebug = false;
    S().packageName.reset();
    S().signatures.reset();
    S().isAndroidO = false;
    S().ids.clear();
}

namespace platform::android::detail {

void InitClass() { Init(); }

// The first Init sets this flag to false, so a value stored before InitClass would be lost.
void SetAndroidO(bool value) { S().isAndroidO = value; }

// Adds to the end and keeps duplicates. As with the flag above, ids added before the first Init
// are cleared by it.
void AppendNotificationIds(const std::vector<std::int32_t>& ids) {
    std::lock_guard lock(S().mutex);
    S().ids.insert(S().ids.end(), ids.begin(), ids.end());
}

// Reads and empties the list under one lock, so an id appended at the same moment is either in
// this batch or left for the next one, never lost or handed out twice.
std::vector<std::int32_t> TakeNotificationIds() {
    std::lock_guard lock(S().mutex);
    return std::exchange(S().ids, {});
}

}  // namespace platform::android::detail
