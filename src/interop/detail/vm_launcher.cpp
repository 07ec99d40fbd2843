#include "interop/detail/vm_launcher.h"

#include "interop/detail/class_archive.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace interop {
namespace {

// Beside the jars; the build makes it (CMakeLists.txt).
constexpr const char* kClassArchiveName = "virelune-classes.jsa";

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

// new URLClassLoader(jars as file URLs, the system class loader): the app's
// class loader, in plain JNI (nothing of the layer's is cached yet).
detail::LocalRef MakeAppLoader(JNIEnv* env, const std::vector<std::string>& jars) {
    using detail::LocalRef;
    auto find = [env](const char* name) {
        LocalRef c(env, env->FindClass(name));
        if (!c) detail::ThrowPending(env);
        return c;
    };
    auto method = [env](const LocalRef& c, const char* name, const char* sig, bool isStatic = false) {
        const jmethodID id =
            isStatic ? env->GetStaticMethodID(c.as<jclass>(), name, sig) : env->GetMethodID(c.as<jclass>(), name, sig);
        if (!id) detail::ThrowPending(env);
        return id;
    };
    const LocalRef fileClass = find("java/io/File");
    const LocalRef uriClass = find("java/net/URI");
    const LocalRef urlClass = find("java/net/URL");
    const LocalRef loaderClass = find("java/net/URLClassLoader");
    const LocalRef classLoaderClass = find("java/lang/ClassLoader");
    const jmethodID newFile = method(fileClass, "<init>", "(Ljava/lang/String;)V");
    const jmethodID toUri = method(fileClass, "toURI", "()Ljava/net/URI;");
    const jmethodID toUrl = method(uriClass, "toURL", "()Ljava/net/URL;");
    const jmethodID newLoader = method(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
    const jmethodID systemLoader = method(classLoaderClass, "getSystemClassLoader", "()Ljava/lang/ClassLoader;", true);

    LocalRef urls(env, env->NewObjectArray(static_cast<jsize>(jars.size()), urlClass.as<jclass>(), nullptr));
    detail::CheckFast(env);
    for (std::size_t i = 0; i < jars.size(); ++i) {
        LocalRef path = detail::NewString(env, jars[i]);
        LocalRef file(env, env->NewObject(fileClass.as<jclass>(), newFile, path.get()));
        detail::CheckFast(env);
        LocalRef uri(env, env->CallObjectMethod(file.get(), toUri));
        detail::CheckFast(env);
        LocalRef url(env, env->CallObjectMethod(uri.get(), toUrl));
        detail::CheckFast(env);
        env->SetObjectArrayElement(urls.as<jobjectArray>(), static_cast<jsize>(i), url.get());
    }
    LocalRef parent(env, env->CallStaticObjectMethod(classLoaderClass.as<jclass>(), systemLoader));
    detail::CheckFast(env);
    LocalRef loader(env, env->NewObject(loaderClass.as<jclass>(), newLoader, urls.get(), parent.get()));
    detail::CheckFast(env);
    return loader;
}

}  // namespace

VmStartPlan PlanVmStart(const VmOptions& given) {
    VmStartPlan plan;
    const bool defaultClassPath = given.classPath.empty();
    plan.appJars = defaultClassPath ? DefaultClassPath() : given.classPath;
    auto& options = plan.vmOptions;
    // The system class path holds none of the app's classes, as on a phone:
    // they are found through the app's class loader only.
    options.emplace_back("-Djava.class.path=");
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
    if (given.checkJni || CheckFromEnvironment()) options.emplace_back("-Xcheck:jni");
    // The archive beside the default jars. One the VM refuses (another JDK
    // build) costs only the sharing: the VM's own report of it is several
    // lines in the game's output, so the layer says it in one instead.
    if (defaultClassPath && !plan.appJars.empty()) {
        const auto archive = std::filesystem::path(plan.appJars.front()).parent_path() / kClassArchiveName;
        if (detail::ClassArchiveUsable(archive)) {
            options.push_back("-XX:SharedArchiveFile=" + archive.string());
            options.push_back(std::string("-D") + detail::kClassArchiveProperty + "=" + archive.string());
            options.emplace_back("-Xlog:cds*=off");
        }
    }
    for (const auto& o : given.extra) options.push_back(o);
    for (auto& o : OptionsFromEnvironment()) options.push_back(std::move(o));
    return plan;
}

namespace detail {

LaunchedVm LaunchVm(const VmStartPlan& plan, jint(JNICALL* print)(FILE*, const char*, va_list)) {
    const CreateVm createVm = OpenVmLibrary();
    std::vector<JavaVMOption> vmOptions;
    for (const auto& o : plan.vmOptions) vmOptions.push_back({const_cast<char*>(o.c_str()), nullptr});
    vmOptions.push_back({const_cast<char*>("vfprintf"), reinterpret_cast<void*>(print)});

    JavaVMInitArgs args{};
    args.version = kJniVersion;
    args.nOptions = static_cast<jint>(vmOptions.size());
    args.options = vmOptions.data();
    args.ignoreUnrecognized = JNI_FALSE;

    LaunchedVm launched;
    const jint rc = createVm(&launched.vm, reinterpret_cast<void**>(&launched.env), &args);
    if (rc != JNI_OK)
        throw std::runtime_error("interop: the Java VM did not start (JNI error " + std::to_string(rc) + ")");
    launched.appLoader = MakeAppLoader(launched.env, plan.appJars);
    return launched;
}

}  // namespace detail
}  // namespace interop
