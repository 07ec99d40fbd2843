// What the Java interop costs. A static call by name (method found once and
// cached) against the same call through raw JNI with a cached method id; the
// device clock's tick, which the game thread makes every frame;
// GetAllInstallPackage over 10,000 packages with the local references before
// and after; and what the VM adds to a run: its start time and resident
// memory, measured in a fresh process of this program beside a baseline
// process that does not start it.
#include "interop/java_object.h"
#include "interop/jvm.h"
#include "network/loom.h"
#include "platform/android/android_helper.h"
#include "platform/device_sections.h"
#include "engine/device_profile.h"
#include "engine/engine.h"
#include "engine/log.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

void BM_StaticCallRawJni(benchmark::State& state) {
    JNIEnv* env = interop::Vm::Env();
    jclass local = env->FindClass("java/lang/Integer");
    auto cls = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    jmethodID sum = env->GetStaticMethodID(cls, "sum", "(II)I");
    jint i = 0, total = 0;
    for (auto _ : state) {
        total += env->CallStaticIntMethod(cls, sum, i++, 1);
        if (env->ExceptionCheck()) state.SkipWithError("exception");
    }
    benchmark::DoNotOptimize(total);
    env->DeleteGlobalRef(cls);
}
BENCHMARK(BM_StaticCallRawJni);

void BM_StaticCallByName(benchmark::State& state) {
    interop::JavaClass integer("java.lang.Integer");
    std::int32_t i = 0, total = 0;
    for (auto _ : state) total += integer.CallStatic<std::int32_t>("sum", {i++, 1});
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_StaticCallByName);

// The simulated device's clock, moved once per frame by the game thread:
// Device.advanceTo through a class handle held across frames (as the clock
// behaviour does) and through one looked up by name each frame, beside the
// empty static call by name above. Nothing falls due, as in most frames.
void DeviceTick(benchmark::State& state, bool heldClass) {
    constexpr const char* kDevice = "org.virelune.device.Device";
    interop::JavaClass device(kDevice);
    device.CallStatic("configure", {"{}", "", nullptr});
    double now = 0;
    for (auto _ : state) {
        now += 1.0 / 60;
        if (heldClass) device.CallStatic("advanceTo", {now});
        else interop::JavaClass(kDevice).CallStatic("advanceTo", {now});
    }
}
void BM_DeviceTickHeldClass(benchmark::State& state) { DeviceTick(state, true); }
void BM_DeviceTickClassByName(benchmark::State& state) { DeviceTick(state, false); }
BENCHMARK(BM_DeviceTickHeldClass);
BENCHMARK(BM_DeviceTickClassByName);

void BM_GetAllInstallPackage(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    nlohmann::json profile = {{"installed_packages", nlohmann::json::array()}};
    for (int i = 0; i < count; ++i) profile["installed_packages"].push_back("com.example.app" + std::to_string(i));
    auto sections = platform::AndroidDeviceSections();
    auto device =
        std::make_shared<const engine::DeviceProfile>(engine::DeviceProfile::FromJson(profile, sections, "bench.json"));
    char dir[] = "/tmp/virelune-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary directory");
        return;
    }
    engine::LogCapture log;  // the two lines per package go here, not to the console
    engine::EngineOptions options;
    options.dataDir = options.cacheDir = options.packagedDir = dir;
    options.device = device;
    engine::Engine engine(options);
    Loom::Initialize();
    AndroidHelper::ResetForNewProcess();
    AndroidHelper::isDebug();  // class initialisation lists the packages once
    const long before = interop::LiveLocalRefs();
    std::size_t n = 0;
    for (auto _ : state) {
        n = AndroidHelper::GetAllInstallPackage().size();
        log.Clear();
    }
    state.counters["packages"] = static_cast<double>(n);
    state.counters["local_refs_before"] = static_cast<double>(before);
    state.counters["local_refs_after"] = static_cast<double>(interop::LiveLocalRefs());
    engine.Shutdown();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GetAllInstallPackage)->Arg(10000)->Unit(benchmark::kMillisecond);

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A child of this program: "--vm-child 1" starts the VM, "--vm-child 0" does
// not; each prints its start seconds and its resident memory in KiB.
int ChildMain(bool startVm) {
    const auto began = std::chrono::steady_clock::now();
    if (startVm) interop::Vm::Env();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%.6f %ld\n", seconds, ResidentKiB());
    return 0;
}

bool RunChild(bool startVm, double& seconds, double& kib) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--vm-child";
    char arg[] = "0";
    arg[0] = startVm ? '1' : '0';
    char* argv[] = {self, flag, arg, nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buf[128] = {};
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long rss = 0;
    return got > 0 && std::sscanf(buf, "%lf %ld", &seconds, &rss) == 2 && ((kib = static_cast<double>(rss)), true);
}

void ProcessCost(benchmark::State& state, bool startVm) {
    double seconds = 0, kib = 0, totalSeconds = 0, totalKib = 0;
    int runs = 0;
    for (auto _ : state) {
        if (!RunChild(startVm, seconds, kib)) {
            state.SkipWithError("the child did not report");
            return;
        }
        totalSeconds += seconds;
        totalKib += kib;
        ++runs;
    }
    state.counters["start_ms"] = runs ? 1000 * totalSeconds / runs : 0;
    state.counters["rss_MiB"] = runs ? totalKib / runs / 1024 : 0;
}
void BM_ProcessWithoutVm(benchmark::State& state) { ProcessCost(state, false); }
void BM_ProcessStartingVm(benchmark::State& state) { ProcessCost(state, true); }
BENCHMARK(BM_ProcessWithoutVm)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessStartingVm)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--vm-child") == 0) return ChildMain(argv[2][0] == '1');
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
