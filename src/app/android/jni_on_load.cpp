// The layer as the app's shared library: what Java calls once it has loaded
// it. JNI_OnLoad hands the VM to the layer (which keeps it, the app's class
// loader and registers its natives, the path the headless start takes too)
// and registers the launcher's natives; the launcher's game thread then
// calls run() with `virelune run`'s arguments, and run() has Java turn the
// frame loop: it calls the launcher's loop(), whose frame() calls each turn.
#include <dlfcn.h>
#include <jni.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/command.h"
#include "interop/detail/jni_util.h"
#include "interop/jvm.h"

namespace {

constexpr const char* kLauncher = "org/virelune/engine/GameLauncher";

// One run's frame loop while Java turns it.
struct Turns {
    const std::function<bool()>* turn = nullptr;
    std::exception_ptr failure;  // what a turn threw, for the run to report
};

jboolean JNICALL Frame(JNIEnv*, jclass, jlong handle) {
    auto* turns = reinterpret_cast<Turns*>(handle);
    try {
        return (*turns->turn)() ? JNI_TRUE : JNI_FALSE;
    } catch (...) {
        turns->failure = std::current_exception();
        return JNI_FALSE;
    }
}

jint JNICALL Run(JNIEnv* env, jclass launcher, jobjectArray javaArgs) {
    try {
        std::vector<std::string> args = {"virelune", "run"};
        const jsize n = javaArgs ? env->GetArrayLength(javaArgs) : 0;
        for (jsize i = 0; i < n; ++i) {
            auto arg = static_cast<jstring>(env->GetObjectArrayElement(javaArgs, i));
            args.push_back(interop::detail::ToUtf8(env, arg));  // every character, beyond the BMP too
            env->DeleteLocalRef(arg);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const jmethodID loop = env->GetStaticMethodID(launcher, "loop", "(J)V");
        if (!loop) return 1;  // NoSuchMethodError pending, for Java to report
        return app::Command(static_cast<int>(args.size()), argv.data(), [env, launcher, loop](app::RunOptions& o) {
            o.javaStart = false;  // started already
            o.drive = [env, launcher, loop](const std::function<bool()>& turn) {
                Turns turns{&turn, nullptr};
                env->CallStaticVoidMethod(launcher, loop, reinterpret_cast<jlong>(&turns));
                if (env->ExceptionCheck()) {
                    env->ExceptionDescribe();
                    env->ExceptionClear();
                    throw std::runtime_error("the launcher's frame loop threw (above)");
                }
                if (turns.failure) std::rethrow_exception(turns.failure);
            };
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "virelune: %s\n", e.what());
        return 1;
    }
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    const jint version = interop::Vm::OnLoad(vm);
    if (version == JNI_ERR) return JNI_ERR;
    // The sample, the resources and the jars lie beside the library, as
    // beside the program.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&JNI_OnLoad), &self) && self.dli_fname)
        app::SetProgramDir(std::filesystem::absolute(self.dli_fname).parent_path());
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), version) != JNI_OK) return JNI_ERR;
    jclass launcher = env->FindClass(kLauncher);
    if (!launcher) return JNI_ERR;  // its NoClassDefFoundError goes to System.loadLibrary's caller
    const JNINativeMethod natives[] = {
        {const_cast<char*>("run"), const_cast<char*>("([Ljava/lang/String;)I"), reinterpret_cast<void*>(&Run)},
        {const_cast<char*>("frame"), const_cast<char*>("(J)Z"), reinterpret_cast<void*>(&Frame)},
    };
    const jint registered = env->RegisterNatives(launcher, natives, 2);
    env->DeleteLocalRef(launcher);
    return registered == JNI_OK ? version : JNI_ERR;
}
