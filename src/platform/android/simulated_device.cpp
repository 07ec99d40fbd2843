/*
 * Configures the Java device from the engine's profile and data directory, then keeps the two
 * sides joined: DeviceClock pushes the engine's time into Java each frame, while DeviceLog and
 * DeviceMessages carry lines and messages back. Ensure does this set-up under g_mutex, and Settle
 * goes through it before moving the clock. StartEarly only warms the VM up and leaves the shared
 * state alone. The screen size is read from the profile without starting the device.
 */
#include "platform/android/simulated_device.h"

#include "engine/behaviour.h"
#include "engine/device_profile.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "interop/jvm.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace platform::android {
namespace {

constexpr const char* kDevice = "org.virelune.device.Device";

class DeviceClock : public engine::Behaviour {
public:
    // Every frame: the class is looked up once, not by name each time.
    void Update() override { device_.CallStatic("advanceTo", {engine::Engine::Require().time()}); }

private:
    interop::JavaClass device_{kDevice};
};

class DeviceLog : public interop::JavaProxy {
public:
    DeviceLog() : JavaProxy("org.virelune.device.LogSink") {}
    interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override {
        // The size test must precede args[0], and the type test must precede text(). A call that
        // fails either is ignored.
        if (method == "line" && !args.empty() && std::holds_alternative<std::string>(args[0].value()))
            engine::LogInfo(args[0].text());
        return {};
    }
};

// The activity's messages to scene objects: into the engine's inbox, for its
// next frame. Java threads call this; once the engine is gone they post
// nowhere.
class DeviceMessages : public interop::JavaProxy {
public:
    explicit DeviceMessages(std::weak_ptr<engine::MessageBox> box)
        : JavaProxy("org.virelune.engine.MessageSink"), box_(std::move(box)) {}
    interop::JavaValue Invoke(std::string_view method, std::span<const interop::JavaValue> args) override {
        if (method != "send" || args.size() != 3) return {};
        // A non-text argument becomes an empty text and the message still goes out: ("A", 5, "x")
        // posts {"A", "", "x"}.
        auto text = [&](std::size_t i) {
            return std::holds_alternative<std::string>(args[i].value()) ? args[i].text() : std::string();
        };
        // The locked pointer keeps the box alive until Post returns. The empty pointer given when
        // there is no engine fails the lock too.
        if (auto box = box_.lock()) box->Post({text(0), text(1), text(2)});
        return {};
    }

private:
    std::weak_ptr<engine::MessageBox> box_;
};

std::mutex g_mutex;
// A default id stands for no thread: no engine has been given a device yet, and Ensure lets the
// caller through.
std::thread::id g_engineThread;
engine::Handle<engine::GameObject> g_clock;  // engine thread only
bool g_configuredWithoutEngine = false;

void Configure(const std::string& profile, const std::string& dataDir, std::weak_ptr<engine::MessageBox> inbox) {
    interop::JavaClass(kDevice).CallStatic("configure", {profile, dataDir, std::make_shared<DeviceLog>()});
    interop::JavaClass("org.virelune.engine.GamePlayer")
        .CallStatic("setMessageSink", {std::make_shared<DeviceMessages>(std::move(inbox))});
}

const nlohmann::json& Screen() {
    auto* e = engine::Engine::Current();
    // Static, so that the returned reference stays valid; without an engine the size is therefore
    // 1080 by 2400.
    static const nlohmann::json empty = nlohmann::json::object();
    return e ? e->device().Section("screen") : empty;
}

}  // namespace

void SimulatedDevice::Ensure() {
    // Held across the Java calls below, and not recursive: nothing that Configure runs on this
    // thread may call Ensure again.
    std::lock_guard lock(g_mutex);
    // Threads other than the engine's never look at the engine: they only
    // reach here once the device runs.
    if (g_engineThread != std::thread::id() && std::this_thread::get_id() != g_engineThread) return;
    auto* e = engine::Engine::Current();
    if (!e) {
        if (!g_configuredWithoutEngine) {
            Configure("{}", "", {});
            g_configuredWithoutEngine = true;
        }
        return;
    }
    // The handle is set only after Configure has returned, so a set one means the work is done.
    if (g_clock) return;
    g_engineThread = std::this_thread::get_id();
    Configure(e->device().document().dump(), e->options().dataDir, e->messageBox());
    auto object = engine::GameObject::Create("AndroidDevice");
    engine::Object::DontDestroyOnLoad(*object);
    object->AddComponent<DeviceClock>();
    g_clock = object;
    // Cleared so that a later call without an engine configures the plain device again.
    g_configuredWithoutEngine = false;
}

void SimulatedDevice::StartEarly() {
    auto* e = engine::Engine::Current();
    // Copied here and moved into the lambda, so the VM's thread never reads the engine.
    std::string dataDir = e ? e->options().dataDir : std::string();
    interop::Vm::StartEarly(
        [dataDir = std::move(dataDir)] { interop::JavaClass(kDevice).CallStatic("warmUp", {dataDir}); });
}

void SimulatedDevice::Settle() {
    Ensure();
    auto* e = engine::Engine::Current();
    interop::JavaClass(kDevice).CallStatic("advanceTo", {e ? e->time() : 0.0});
}

int SimulatedDevice::ScreenWidth() { return Screen().value("width", 1080); }
int SimulatedDevice::ScreenHeight() { return Screen().value("height", 2400); }

}  // namespace platform::android
