/*
 * Ties C++ proxies to their Java halves through a numeric id. JavaProxy::javaObject() stores a
 * shared owner in the registry under a fresh id and has Java make an object carrying it. Java's
 * calls return with that id through Invoke0, which looks up the proxy and runs its Invoke(), and
 * Release drops the entry. That entry is Java's ownership of the native object, while weak_ only
 * lets javaObject() find a Java half that is still alive.
 */
#include "interop/java_proxy.h"

#include "interop/detail/jni_util.h"
#include "interop/detail/natives.h"
#include "interop/jvm.h"

#include <atomic>
#include <unordered_map>

#include "engine/log.h"

namespace interop {

using detail::LocalRef;

namespace {

// Native objects that Java can reach, by the id their Java half carries.
// Leaked on purpose: Java threads may still call in while the process exits.
std::mutex g_registryMutex;
auto& g_registry = *new std::unordered_map<std::int64_t, std::shared_ptr<JavaProxy>>();
std::atomic<std::int64_t> g_nextId{1};

// Returns an owning copy, so a Release on another thread cannot destroy the proxy while its
// Invoke() runs outside the lock.
std::shared_ptr<JavaProxy> Lookup(std::int64_t id) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(id);
    return it == g_registry.end() ? nullptr : it->second;
}

jobject JNICALL Invoke0(JNIEnv* env, jclass, jlong id, jstring method, jobjectArray args) {
    std::string name;
    try {
        name = detail::ToUtf8(env, method);
        auto proxy = Lookup(id);
        if (!proxy) {
            engine::LogWarning("interop: Java called " + name + " on a native proxy that is gone");
            return nullptr;
        }
        std::vector<JavaValue> values;
        const jsize n = args ? env->GetArrayLength(args) : 0;
        values.reserve(static_cast<std::size_t>(n));
        for (jsize i = 0; i < n; ++i) {
            LocalRef a(env, env->GetObjectArrayElement(args, i));
            values.push_back(detail::Unbox(env, a.get()));
        }
        JavaValue result = proxy->Invoke(name, values);
        // release() gives up the wrapper's hold, as the reference must outlive this frame to reach
        // Java.
        return detail::Box(env, result).release();
    } catch (const std::exception& e) {
        // FindClass must not be called with a Java exception pending, so one left by the failed
        // call is cleared first.
        if (env->ExceptionCheck()) env->ExceptionClear();
        LocalRef cls(env, env->FindClass("java/lang/RuntimeException"));
        if (cls) env->ThrowNew(cls.as<jclass>(), e.what());
    } catch (...) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        LocalRef cls(env, env->FindClass("java/lang/RuntimeException"));
        if (cls) env->ThrowNew(cls.as<jclass>(), ("native proxy method " + name + " failed").c_str());
    }
    return nullptr;
}

void JNICALL Release(JNIEnv*, jclass, jlong id) {
    std::shared_ptr<JavaProxy> gone;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_registry.find(id);
        if (it == g_registry.end()) return;
        // Moved out first, so the erase destroys only an empty pointer while the lock is held.
        gone = std::move(it->second);
        g_registry.erase(it);
    }
    // `gone` may be the last owner: the native object ends here, outside the lock.
}

}  // namespace

void detail::RegisterNatives(JNIEnv* env) {
    LocalRef cls(env, env->FindClass("org/virelune/interop/NativeProxy"));
    if (!cls) {
        env->ExceptionClear();
        return;
    }
    JNINativeMethod methods[] = {
        {const_cast<char*>("invoke0"), const_cast<char*>("(JLjava/lang/String;[Ljava/lang/Object;)Ljava/lang/Object;"),
         reinterpret_cast<void*>(&Invoke0)},
        {const_cast<char*>("release"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Release)},
    };
    if (env->RegisterNatives(cls.as<jclass>(), methods, 2) != JNI_OK) env->ExceptionClear();
}

JavaProxy::JavaProxy(std::string interfaceName) : interfaceName_(std::move(interfaceName)) {}

// Asks the VM directly because Vm::Env() may throw, which a destructor must not let out. A thread
// attached just for this is detached again; one already attached stays so.
JavaProxy::~JavaProxy() {
    if (weak_) {
        if (JavaVM* vm = Vm::Raw()) {
            JNIEnv* env = nullptr;
            if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK) env->DeleteWeakGlobalRef(weak_);
            else if (vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) == JNI_OK) {
                env->DeleteWeakGlobalRef(weak_);
                vm->DetachCurrentThread();
            }
        }
    }
}

JavaObject JavaProxy::javaObject() {
    JNIEnv* env = Vm::Env();
    std::lock_guard lock(mutex_);
    if (weak_) {
        // A weak reference to a collected object yields null here; otherwise the local one keeps
        // it alive until JavaObject takes its own.
        LocalRef alive(env, env->NewLocalRef(weak_));
        if (alive) return JavaObject(alive.get());
        env->DeleteWeakGlobalRef(weak_);
        weak_ = nullptr;
    }
    const auto& k = detail::K(env);
    // Resolved before registering, since an unknown interface throws here and would leave an entry
    // nobody releases.
    JavaClass iface(interfaceName_);
    const std::int64_t id = g_nextId.fetch_add(1);
    {
        std::lock_guard registry(g_registryMutex);
        // Registered before Java makes its half, so a call finds the proxy at once. After a
        // collection the same proxy may briefly sit under ids 1 and 2; a late Release(1) then
        // removes only the old entry.
        g_registry.emplace(id, shared_from_this());
    }
    LocalRef made(env, env->CallStaticObjectMethod(k.nativeProxy, k.proxyCreate, iface.get(), static_cast<jlong>(id)));
    if (env->ExceptionCheck() || !made) {
        std::lock_guard registry(g_registryMutex);
        g_registry.erase(id);
        detail::ThrowPending(env);
    }
    weak_ = env->NewWeakGlobalRef(made.get());
    return JavaObject(made.get());
}

std::size_t JavaProxy::LiveCount() {
    std::lock_guard lock(g_registryMutex);
    return g_registry.size();
}

JavaRunnable::JavaRunnable(std::function<void()> action)
    : JavaProxy("java.lang.Runnable"), action_(std::move(action)) {}

JavaValue JavaRunnable::Invoke(std::string_view method, std::span<const JavaValue>) {
    if (method == "run" && action_) action_();
    return {};
}

FunctionProxy& FunctionProxy::On(std::string method, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_.emplace_back(std::move(method), std::move(handler));
    return *this;
}

// Scans to the end, so the last handler registered under a name wins. It is copied and run outside
// the lock, which lets a handler call On() on this proxy without deadlock.
JavaValue FunctionProxy::Invoke(std::string_view method, std::span<const JavaValue> args) {
    Handler h;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, handler] : handlers_)
            if (name == method) h = handler;
    }
    if (!h) throw std::runtime_error("no handler for " + std::string(method) + " of " + interfaceName());
    return h(args);
}

}  // namespace interop
