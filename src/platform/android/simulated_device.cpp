#include "platform/android/simulated_device.h"

#include "engine/behaviour.h"
#include "engine/device_profile.h"
#include "engine/engine.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/ui/canvas.h"
#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "interop/jvm.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
// Read without the mutex: a thread other than the engine's must never wait
// for it (the early start's warm-up calls Java while the engine's thread,
// holding it, waits for that start to finish).
std::atomic<std::thread::id> g_engineThread;
engine::Handle<engine::GameObject> g_clock;  // engine thread only
bool g_configuredWithoutEngine = false;

void Configure(const std::string& profile, const std::string& dataDir, std::weak_ptr<engine::MessageBox> inbox) {
    interop::JavaClass device(kDevice);
    device.CallStatic("configure", {profile, dataDir, std::make_shared<DeviceLog>()});
    // The JDK's classes cannot fault themselves, and a device method with no
    // fault of its own could not either: the interop throws for every key
    // where it calls that class's method, the Java device where its own run.
    std::vector<std::pair<std::string, std::string>> faults;
    const auto pairs = device.CallStatic<std::vector<interop::JavaObject>>("interopFaults");
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
        faults.emplace_back(pairs[i].Call<std::string>("toString"), pairs[i + 1].Call<std::string>("toString"));
    interop::SetInjectedFaults(std::move(faults));
    interop::JavaClass("org.virelune.engine.GamePlayer")
        .CallStatic("setMessageSink", {std::make_shared<DeviceMessages>(std::move(inbox))});
}

// The profile as the Java device takes it: its screen is the engine's (the
// profile's own `screen`, or --screen, else the engine's default), so what
// the device's view reports matches what the engine lays the game out on.
std::string DeviceDocument(engine::Engine& e) {
    nlohmann::json document = e.device().document();
    nlohmann::json& screen = document["screen"];
    if (!screen.is_object()) screen = nlohmann::json::object();
    screen["width"] = engine::ui::Screen::width();
    screen["height"] = engine::ui::Screen::height();
    return document.dump();
}

}  // namespace

void SimulatedDevice::Ensure() {
    // Configuring calls Java, whose first use would come back here.
    static thread_local bool ensuring = false;
    if (ensuring) return;
    ensuring = true;
    struct Done {
        ~Done() { ensuring = false; }
    } done;
    // Threads other than the engine's never look at the engine: they only
    // reach here once the device runs.
    const std::thread::id engineThread = g_engineThread.load();
    if (engineThread != std::thread::id() && std::this_thread::get_id() != engineThread) return;
    std::lock_guard lock(g_mutex);
    auto* e = engine::Engine::Current();
    if (!e) {
        if (!g_configuredWithoutEngine) {
            Configure("{}", "", {});
            g_configuredWithoutEngine = true;
        }
        interop::Vm::DisarmPrepare();
        return;
    }
    if (g_clock) {
        interop::Vm::DisarmPrepare();
        return;
    }
    g_engineThread = std::this_thread::get_id();
    Configure(DeviceDocument(*e), e->options().dataDir, e->messageBox());
    auto object = engine::GameObject::Create("AndroidDevice");
    engine::Object::DontDestroyOnLoad(*object);
    object->AddComponent<DeviceClock>();
    g_clock = object;
    g_configuredWithoutEngine = false;
    interop::Vm::DisarmPrepare();
}

void SimulatedDevice::Attach() {
    auto* e = engine::Engine::Current();
    std::string dataDir = e ? e->options().dataDir : std::string();
    g_engineThread = std::this_thread::get_id();
    // The warm-up walks the paths the device's first calls take, for an
    // early start (NativeHelper.PrepareDevice) on a thread of its own.
    interop::Vm::SetHostHooks(&SimulatedDevice::Ensure, [dataDir = std::move(dataDir)] {
        interop::JavaClass(kDevice).CallStatic("warmUp", {dataDir});
    });
}

void SimulatedDevice::Settle() {
    Ensure();
    auto* e = engine::Engine::Current();
    interop::JavaClass(kDevice).CallStatic("advanceTo", {e ? e->time() : 0.0});
}

}  // namespace platform::android
