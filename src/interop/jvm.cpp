#include "interop/jvm.h"

#include "interop/detail/app_classes.h"
#include "interop/detail/background_start.h"
#include "interop/detail/class_archive.h"
#include "interop/detail/jni_util.h"
#include "interop/detail/natives.h"
#include "interop/detail/vm_launcher.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "engine/log.h"

namespace interop {
namespace {

std::mutex g_startMutex;
JavaVM* g_vm = nullptr;
VmOptions g_options;
bool g_configured = false;
double g_startSeconds = 0;
std::vector<std::string> g_startOptions;

// The failure of an early start, for the first use to report.
std::optional<std::string> g_earlyFailure;

// What the VM prints, and what is kept of it. The VM's own threads print
// while the process exits, after static objects are destroyed (-Xcheck:jni's
// periodic signal check is one), so this state is made once and never freed.
struct VmOutput {
    std::mutex mutex;
    std::string partialLine;
    std::vector<std::string> warnings;
    // While an early start runs, what the VM prints is held: written once the
    // start succeeds, or by the first use when it failed, so the output lands
    // where a start on that first use would have put it.
    bool hold = false;
    std::vector<std::pair<FILE*, std::string>> held;
};

VmOutput& Output() {
    static VmOutput* const output = new VmOutput;
    return *output;
}

// A VM that refuses its options outright ends the process inside its start:
// what it printed then must still reach the operator.
void WriteHeldOutputOfAStartCutShort() {
    VmOutput& out = Output();
    std::lock_guard lock(out.mutex);
    if (!out.hold) return;
    for (const auto& [stream, text] : out.held) std::fwrite(text.data(), 1, text.size(), stream);
    out.held.clear();
}

void HoldOutput() {
    static const bool registered = std::atexit(WriteHeldOutputOfAStartCutShort) == 0;
    (void)registered;
    VmOutput& out = Output();
    std::lock_guard lock(out.mutex);
    out.hold = true;
}

// Stops holding, and writes what was held.
void ReleaseOutput() {
    std::vector<std::pair<FILE*, std::string>> held;
    {
        VmOutput& out = Output();
        std::lock_guard lock(out.mutex);
        out.hold = false;
        held.swap(out.held);
    }
    for (const auto& [stream, text] : held) std::fwrite(text.data(), 1, text.size(), stream);
}

// Stops holding and keeps what was held for the first use.
void KeepHeldOutput() {
    VmOutput& out = Output();
    std::lock_guard lock(out.mutex);
    out.hold = false;
}

// Everything the VM prints comes through here: passed on to standard error,
// and each warning kept for the tests.
jint JNICALL VmPrint(FILE* stream, const char* format, va_list args) {
    char buffer[4096];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n <= 0) return n;
    const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1);
    VmOutput& out = Output();
    std::lock_guard lock(out.mutex);
    if (out.hold) out.held.emplace_back(stream ? stream : stderr, std::string(buffer, len));
    else std::fwrite(buffer, 1, len, stream ? stream : stderr);
    out.partialLine.append(buffer, len);
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.partialLine.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = out.partialLine.substr(start, nl - start);
        if (line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos)
            out.warnings.push_back(std::move(line));
    }
    out.partialLine.erase(0, start);
    return n;
}

bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// A thread attached here is detached when it ends, by this thread and only
// then; the process's main thread stays attached until the process exits. A
// thread that Java started, or attached by someone else, is never detached
// here: its attachment belongs to whoever made it.
struct ThreadAttachment {
    JNIEnv* env = nullptr;
    bool detachAtExit = false;
    ~ThreadAttachment() {
        if (detachAtExit && g_vm) g_vm->DetachCurrentThread();
        env = nullptr;
    }
};
thread_local ThreadAttachment t_attachment;

std::string SystemProperty(JNIEnv* env, const char* name) {
    detail::LocalRef system(env, env->FindClass("java/lang/System"));
    const jmethodID get =
        system ? env->GetStaticMethodID(system.as<jclass>(), "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
               : nullptr;
    if (!get) {
        env->ExceptionClear();
        return {};
    }
    detail::LocalRef key = detail::NewString(env, name);
    detail::LocalRef value(env, env->CallStaticObjectMethod(system.as<jclass>(), get, key.get()));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return {};
    }
    return detail::ToUtf8(env, value.as<jstring>());
}

// A VM that maps a class-data archive says "sharing" in java.vm.info; one
// given the build's archive that does not has refused it.
void SayWhenTheArchiveWasRefused(JNIEnv* env) {
    const std::string archive = SystemProperty(env, detail::kClassArchiveProperty);
    if (archive.empty() || SystemProperty(env, "java.vm.info").find("sharing") != std::string::npos) return;
    engine::LogWarning("interop: the Java VM refused the class-data archive " + archive +
                       " (made by another JDK build?); it runs without it, each process with its own copy of the "
                       "classes");
}

// The path both starts take into the layer once the VM runs: on a phone
// from JNI_OnLoad, here from the launcher too. Called with g_startMutex held.
void Adopt(JavaVM* vm, JNIEnv* env, jobject appLoader) {
    g_vm = vm;
    detail::SetAppClassLoader(env, appLoader);
    detail::RegisterNatives(env);
    SayWhenTheArchiveWasRefused(env);
}

// The headless start: the launcher creates the VM on this thread, which
// stays attached (and is detached at its end unless it is the main thread).
void Start() {
    const VmStartPlan plan = PlanVmStart(g_options);
    const auto began = std::chrono::steady_clock::now();
    detail::LaunchedVm launched = detail::LaunchVm(plan, &VmPrint);
    t_attachment.env = launched.env;
    t_attachment.detachAtExit = !IsMainThread();
    Adopt(launched.vm, launched.env, launched.appLoader.get());
    g_startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    g_startOptions = plan.vmOptions;
}

// Declared after everything the early start uses, so it is destroyed (joined)
// before any of that at exit.
detail::BackgroundStart g_early;

// The early start, on its own thread: the start as the first use would make
// it, then the warm-up, whose failures only cost the time it would save.
void StartInBackground(const std::function<void()>& warmUp) {
    bool started = false;
    {
        std::lock_guard lock(g_startMutex);
        if (g_vm) return;
        HoldOutput();
        try {
            Start();
            started = true;
        } catch (const std::exception& e) {
            g_earlyFailure = e.what();
        }
    }
    if (!started) {
        KeepHeldOutput();
        return;
    }
    ReleaseOutput();
    if (!warmUp) return;
    try {
        warmUp();
    } catch (...) {
        // The first calls then do that work themselves, as without it.
    }
}

}  // namespace

namespace {

// The host's hooks. The flag is read on every Env() call; the functions only
// while it is set.
std::atomic<bool> g_prepareArmed{false};
std::mutex g_hooksMutex;
std::function<void()> g_prepare;
std::function<void()> g_hostWarmUp;
thread_local bool t_preparing = false;

[[gnu::noinline]] void Prepare() {
    if (t_preparing) return;
    std::function<void()> prepare;
    {
        std::lock_guard lock(g_hooksMutex);
        prepare = g_prepare;
    }
    if (!prepare) return;
    t_preparing = true;
    try {
        prepare();
    } catch (...) {
        t_preparing = false;
        throw;
    }
    t_preparing = false;
}

}  // namespace

void Vm::SetHostHooks(std::function<void()> prepare, std::function<void()> warmUp) {
    std::lock_guard lock(g_hooksMutex);
    g_prepare = std::move(prepare);
    g_hostWarmUp = std::move(warmUp);
    g_prepareArmed.store(static_cast<bool>(g_prepare), std::memory_order_release);
}

void Vm::DisarmPrepare() { g_prepareArmed.store(false, std::memory_order_release); }

void Vm::StartEarly(std::function<void()> warmUp) {
    {
        std::lock_guard lock(g_startMutex);
        if (g_vm) return;
    }
    if (!warmUp) {
        std::lock_guard lock(g_hooksMutex);
        warmUp = g_hostWarmUp;
    }
    g_early.Begin([warmUp = std::move(warmUp)] { StartInBackground(warmUp); });
}

void Vm::Configure(VmOptions options) {
    std::lock_guard lock(g_startMutex);
    if (g_vm) {
        const bool same = options.classPath == g_options.classPath && options.checkJni == g_options.checkJni &&
                          options.extra == g_options.extra;
        if (!same) throw std::logic_error("interop: the Java VM already runs with other options");
        return;
    }
    g_options = std::move(options);
    g_configured = true;
}

JNIEnv* Vm::Env() {
    if (g_prepareArmed.load(std::memory_order_relaxed)) [[unlikely]]
        Prepare();
    if (t_attachment.env) [[likely]]
        return t_attachment.env;
    // An early start, if one was begun, finishes first (warm-up included):
    // its work is the work this call would do.
    g_early.Wait();
    {
        std::unique_lock lock(g_startMutex);
        if (!g_vm) {
            if (g_earlyFailure) {
                const std::string what = std::exchange(g_earlyFailure, std::nullopt).value();
                lock.unlock();
                ReleaseOutput();
                throw std::runtime_error(what);
            }
            Start();
            return t_attachment.env;
        }
    }
    JNIEnv* env = nullptr;
    const jint got = g_vm->GetEnv(reinterpret_cast<void**>(&env), detail::kJniVersion);
    if (got == JNI_OK) {
        // A Java thread calling into native code: Java owns its attachment.
        t_attachment.env = env;
        return env;
    }
    if (g_vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
        throw std::runtime_error("interop: this thread cannot be attached to the Java VM");
    t_attachment.env = env;
    t_attachment.detachAtExit = !IsMainThread();
    return env;
}

jint Vm::OnLoad(JavaVM* vm) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), detail::kJniVersion) != JNI_OK) return JNI_ERR;
    std::lock_guard lock(g_startMutex);
    if (g_vm) return detail::kJniVersion;
    // Inside JNI_OnLoad, FindClass sees the class loader of the code that
    // loaded the library: the app's, whose loader is then the interop's own.
    try {
        detail::LocalRef own(env, env->FindClass("org/virelune/interop/NativeProxy"));
        if (!own) detail::ThrowPending(env);
        detail::LocalRef classClass(env, env->GetObjectClass(own.get()));
        const jmethodID loaderOf =
            env->GetMethodID(classClass.as<jclass>(), "getClassLoader", "()Ljava/lang/ClassLoader;");
        detail::LocalRef loader(env, loaderOf ? env->CallObjectMethod(own.get(), loaderOf) : nullptr);
        detail::CheckFast(env);
        Adopt(vm, env, loader.get());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "interop: the layer cannot start in this VM: %s\n", e.what());
        return JNI_ERR;
    }
    return detail::kJniVersion;
}

bool Vm::Started() {
    std::lock_guard lock(g_startMutex);
    return g_vm != nullptr;
}

JavaVM* Vm::Raw() {
    std::lock_guard lock(g_startMutex);
    return g_vm;
}

std::vector<std::string> Vm::Warnings() {
    VmOutput& out = Output();
    std::lock_guard lock(out.mutex);
    return out.warnings;
}

void Vm::ClearWarnings() {
    VmOutput& out = Output();
    std::lock_guard lock(out.mutex);
    out.warnings.clear();
}

double Vm::StartSeconds() {
    std::lock_guard lock(g_startMutex);
    return g_startSeconds;
}

std::vector<std::string> Vm::StartOptions() {
    std::lock_guard lock(g_startMutex);
    return g_startOptions;
}

}  // namespace interop
