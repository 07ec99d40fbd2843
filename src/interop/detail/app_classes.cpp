#include "interop/detail/app_classes.h"

#include <algorithm>
#include <string>

namespace interop::detail {
namespace {

// Written once, by the start, before any thread looks a class up.
jobject g_loader = nullptr;
jclass g_classClass = nullptr;
jmethodID g_forName = nullptr;
jclass g_notFound = nullptr;

[[noreturn]] void NotFound(JNIEnv* env, std::string_view name) {
    std::string slashed(name);
    std::replace(slashed.begin(), slashed.end(), '.', '/');
    throw JavaException("java.lang.NoClassDefFoundError: " + slashed, "java.lang.NoClassDefFoundError");
}

}  // namespace

void SetAppClassLoader(JNIEnv* env, jobject loader) {
    if (g_loader) env->DeleteGlobalRef(g_loader);
    g_loader = env->NewGlobalRef(loader);
    if (!g_classClass) {
        g_classClass = GlobalClass(env, "java/lang/Class");
        g_notFound = GlobalClass(env, "java/lang/ClassNotFoundException");
        g_forName = env->GetStaticMethodID(g_classClass, "forName",
                                           "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
        if (!g_forName) ThrowPending(env);
    }
}

LocalRef FindAppClass(JNIEnv* env, std::string_view name) {
    if (!g_loader) {
        // No start has handed a loader over: FindClass's own view.
        std::string slashed(name);
        std::replace(slashed.begin(), slashed.end(), '.', '/');
        LocalRef found(env, env->FindClass(slashed.c_str()));
        if (!found) ThrowPending(env);
        return found;
    }
    LocalRef jname = NewString(env, name);
    // Initialised, as FindClass leaves a class.
    LocalRef found(env, env->CallStaticObjectMethod(g_classClass, g_forName, jname.get(), JNI_TRUE, g_loader));
    if (env->ExceptionCheck()) {
        LocalRef error(env, env->ExceptionOccurred());
        env->ExceptionClear();
        if (env->IsInstanceOf(error.get(), g_notFound)) NotFound(env, name);
        env->Throw(error.as<jthrowable>());
        ThrowPending(env);
    }
    return found;
}

}  // namespace interop::detail
