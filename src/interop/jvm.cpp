#include "interop/jvm.h"

#include "interop/detail/background_start.h"
#include "interop/detail/class_archive.h"
#include "interop/detail/jni_util.h"
#include "interop/detail/natives.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

namespace interop {
namespace {

// Beside the jars; the build makes it (CMakeLists.txt).
constexpr const char* kClassArchiveName = "virelune-classes.jsa";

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

std::vector<std::string> DefaultClassPath() {
    std::vector<std::string> jars;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return jars;
    const auto dir = exe.parent_path() / "java";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".jar") jars.push_back(entry.path().string());
    std::sort(jars.begin(), jars.end());
    return jars;
}

bool CheckFromEnvironment() {
    const char* v = std::getenv("VIRELUNE_JNI_CHECK");
    return v && std::string(v) == "1";
}

// Options the host's operator gives a run (VIRELUNE_JAVA_OPTIONS), split at
// white space. They come after ours, and the VM takes the last of each.
std::vector<std::string> OptionsFromEnvironment() {
    std::vector<std::string> options;
    const char* v = std::getenv("VIRELUNE_JAVA_OPTIONS");
    if (!v) return options;
    std::string current;
    for (const char* c = v;; ++c) {
        if (*c == '\0' || std::isspace(static_cast<unsigned char>(*c))) {
            if (!current.empty()) options.push_back(std::move(current));
            current.clear();
            if (*c == '\0') break;
        } else {
            current += *c;
        }
    }
    return options;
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

// The VM's library is opened by the first start rather than linked: loaded
// with the program, its relocated data alone took about 1.2 MiB private in
// every process, those that never start a VM included (a headless client
// without the device, most tests).
using CreateVm = jint (*)(JavaVM**, void**, void*);
CreateVm OpenVmLibrary() {
    static std::string failure;
    static const CreateVm create = []() -> CreateVm {
        void* library = ::dlopen(VIRELUNE_JVM_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        void* symbol = library ? ::dlsym(library, "JNI_CreateJavaVM") : nullptr;
        if (!symbol) failure = ::dlerror();
        return reinterpret_cast<CreateVm>(symbol);
    }();
    if (!create) throw std::runtime_error("interop: the Java VM did not start: " + failure);
    return create;
}

void Start() {
    const CreateVm createVm = OpenVmLibrary();
    std::vector<std::string> options;
    const bool defaultClassPath = g_options.classPath.empty();
    auto classPath = defaultClassPath ? DefaultClassPath() : g_options.classPath;
    std::string joined;
    for (const auto& p : classPath) joined += (joined.empty() ? "" : ":") + p;
    options.push_back("-Djava.class.path=" + joined);
    // Small and quick to start: one client compiler, the serial collector, a
    // small heap; no performance-data file, no attach listener. -Xrs leaves
    // SIGINT and SIGTERM to the host, whose run command turns them into the
    // game's graceful quit.
    //
    // The class-data archives are mapped where they were made to be. Moved
    // elsewhere (this JDK's default, for address randomisation), every page
    // of them is rewritten in each process and nothing is shared: about 6 MiB
    // more per VM, in a host that may run hundreds of clients side by side.
    // Where that address is taken the VM moves them all the same.
    for (const char* o :
         {"-Xrs", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-XX:CICompilerCount=1", "-Xms4m", "-Xmx48m",
          "-XX:ReservedCodeCacheSize=16m", "-XX:-UsePerfData", "-XX:+DisableAttachMechanism", "-Xss512k",
          "-Djava.awt.headless=true", "-XX:+UnlockDiagnosticVMOptions", "-XX:ArchiveRelocationMode=0"})
        options.emplace_back(o);
    if (g_options.checkJni || CheckFromEnvironment()) options.emplace_back("-Xcheck:jni");
    // The archive was made for the default class path only.
    if (defaultClassPath && !classPath.empty()) {
        const auto archive = std::filesystem::path(classPath.front()).parent_path() / kClassArchiveName;
        if (detail::ClassArchiveUsable(archive, classPath)) {
            options.push_back("-XX:SharedArchiveFile=" + archive.string());
            // An archive the VM still refuses (another JDK build) costs only
            // the sharing; its warning would land in the game's output.
            options.emplace_back("-Xlog:cds*=off");
        }
    }
    for (const auto& o : g_options.extra) options.push_back(o);
    for (auto& o : OptionsFromEnvironment()) options.push_back(std::move(o));

    std::vector<JavaVMOption> vmOptions;
    for (auto& o : options) vmOptions.push_back({const_cast<char*>(o.c_str()), nullptr});
    vmOptions.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&VmPrint)});

    JavaVMInitArgs args{};
    args.version = detail::kJniVersion;
    args.nOptions = static_cast<jint>(vmOptions.size());
    args.options = vmOptions.data();
    args.ignoreUnrecognized = JNI_FALSE;

    const auto began = std::chrono::steady_clock::now();
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint rc = createVm(&vm, reinterpret_cast<void**>(&env), &args);
    if (rc != JNI_OK)
        throw std::runtime_error("interop: the Java VM did not start (JNI error " + std::to_string(rc) + ")");
    g_vm = vm;
    t_attachment.env = env;
    t_attachment.detachAtExit = !IsMainThread();
    detail::RegisterNatives(env);
    g_startSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    g_startOptions = options;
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

void Vm::StartEarly(std::function<void()> warmUp) {
    {
        std::lock_guard lock(g_startMutex);
        if (g_vm) return;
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
