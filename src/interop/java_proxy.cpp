#include "interop/java_proxy.h"

#include "interop/detail/app_classes.h"
#include "interop/detail/jni_util.h"
#include "interop/detail/natives.h"
#include "interop/jvm.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "engine/log.h"

namespace interop {

using detail::LocalRef;

namespace {

// Native objects that Java can reach, by the id their Java half carries, each
// with a weak reference to that Java half: once Java has collected it, the
// entry is released (ReleaseCollected). Nothing in Java tells us; Android
// before API level 33 has no Cleaner, and finalizers are unreliable.
// Leaked on purpose: Java threads may still call in while the process exits.
struct Entry {
    std::shared_ptr<JavaProxy> proxy;
    jweak java = nullptr;
};
std::mutex g_registryMutex;
auto& g_registry = *new std::unordered_map<std::int64_t, Entry>();
std::atomic<std::int64_t> g_nextId{1};
// The registry is swept once it has grown to twice its size after the last
// sweep, so each proxy made costs a constant share of the sweeps.
constexpr std::size_t kFirstSweep = 64;
std::size_t g_sweepAt = kFirstSweep;

std::shared_ptr<JavaProxy> Lookup(std::int64_t id) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_registry.find(id);
    return it == g_registry.end() ? nullptr : it->second.proxy;
}

// Takes the entries whose Java half is gone out of the registry (lock held);
// the caller lets the native objects go once the lock is released, since
// their destructors may call Java.
std::vector<std::shared_ptr<JavaProxy>> TakeCollected(JNIEnv* env) {
    std::vector<std::shared_ptr<JavaProxy>> gone;
    for (auto it = g_registry.begin(); it != g_registry.end();) {
        if (env->IsSameObject(it->second.java, nullptr)) {
            env->DeleteWeakGlobalRef(it->second.java);
            gone.push_back(std::move(it->second.proxy));
            it = g_registry.erase(it);
        } else {
            ++it;
        }
    }
    g_sweepAt = std::max(kFirstSweep, 2 * g_registry.size());
    return gone;
}

// The Java class of the proxies' Java half, found on first use (and looked
// for again after a failure, which is reported to the caller).
struct ProxyClass {
    jclass cls = nullptr;
    jmethodID create = nullptr;
};
ProxyClass NativeProxyClass(JNIEnv* env) {
    static std::mutex mutex;
    static ProxyClass known;
    std::lock_guard lock(mutex);
    if (!known.cls) {
        LocalRef local = detail::FindAppClass(env, "org.virelune.interop.NativeProxy");
        auto cls = static_cast<jclass>(env->NewGlobalRef(local.get()));
        const jmethodID create = env->GetStaticMethodID(cls, "create", "(Ljava/lang/Class;J)Ljava/lang/Object;");
        if (!create) {
            env->DeleteGlobalRef(cls);
            detail::ThrowPending(env);
        }
        known = {cls, create};
    }
    return known;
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
        return detail::Box(env, result).release();
    } catch (const std::exception& e) {
        detail::ThrowRuntimeException(env, e.what());
    } catch (...) {
        detail::ThrowRuntimeException(env, "native proxy method " + name + " failed");
    }
    return nullptr;
}

}  // namespace

void detail::RegisterNatives(JNIEnv* env) {
    LocalRef cls;
    try {
        cls = detail::FindAppClass(env, "org.virelune.interop.NativeProxy");
    } catch (const JavaException&) {
        return;
    }
    JNINativeMethod methods[] = {
        {const_cast<char*>("invoke0"), const_cast<char*>("(JLjava/lang/String;[Ljava/lang/Object;)Ljava/lang/Object;"),
         reinterpret_cast<void*>(&Invoke0)},
    };
    if (env->RegisterNatives(cls.as<jclass>(), methods, 1) != JNI_OK) env->ExceptionClear();
}

JavaProxy::JavaProxy(std::string interfaceName) : interfaceName_(std::move(interfaceName)) {}

JavaProxy::~JavaProxy() {
    if (!weak_ || !Vm::Raw()) return;
    try {
        Vm::Env()->DeleteWeakGlobalRef(weak_);
    } catch (const std::exception&) {
        // This thread cannot reach the VM any more (the process is ending).
    }
}

JavaObject JavaProxy::javaObject() {
    JNIEnv* env = Vm::Env();
    std::lock_guard lock(mutex_);
    if (weak_) {
        LocalRef alive(env, env->NewLocalRef(weak_));
        if (alive) return JavaObject(alive.get());
        env->DeleteWeakGlobalRef(weak_);
        weak_ = nullptr;
    }
    const ProxyClass proxyClass = NativeProxyClass(env);
    JavaClass iface(interfaceName_);
    const std::int64_t id = g_nextId.fetch_add(1);
    {
        std::lock_guard registry(g_registryMutex);
        g_registry.emplace(id, Entry{shared_from_this(), nullptr});
    }
    LocalRef made(env,
                  env->CallStaticObjectMethod(proxyClass.cls, proxyClass.create, iface.get(), static_cast<jlong>(id)));
    if (env->ExceptionCheck() || !made) {
        std::lock_guard registry(g_registryMutex);
        g_registry.erase(id);
        detail::ThrowPending(env);
    }
    weak_ = env->NewWeakGlobalRef(made.get());
    std::vector<std::shared_ptr<JavaProxy>> gone;
    {
        std::lock_guard registry(g_registryMutex);
        g_registry[id].java = env->NewWeakGlobalRef(made.get());
        if (g_registry.size() >= g_sweepAt) gone = TakeCollected(env);
    }
    return JavaObject(made.get());
}

std::size_t JavaProxy::ReleaseCollected() {
    if (!Vm::Raw()) return 0;
    JNIEnv* env = Vm::Env();
    std::vector<std::shared_ptr<JavaProxy>> gone;
    {
        std::lock_guard lock(g_registryMutex);
        gone = TakeCollected(env);
    }
    return gone.size();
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
