// Native objects that Java calls: an interface proxy (a C++ object that
// implements a named Java interface; Java calls its methods by name, on any
// Java thread) and a runnable (a parameterless action where Java expects a
// java.lang.Runnable).
//
// Lifetime: the Java proxy object keeps its native object alive for as long
// as Java can reach it; once Java has collected the proxy, the native side
// lets its object go (ReleaseCollected, also run as proxies are made). The
// native object holds its Java object only weakly, so neither pins the other.
// What a proxy's action may reach that is gone by the time Java calls (a
// script environment, a scene object) is the action's own check.
//
// A C++ exception thrown by Invoke never crosses into Java: it becomes a
// java.lang.RuntimeException with the same text, thrown at the Java caller.
#pragma once

#include "interop/java_object.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace interop {

class JavaProxy : public std::enable_shared_from_this<JavaProxy> {
public:
    // `interfaceName`: dotted, '$' for nested interfaces
    // ("android.content.DialogInterface$OnClickListener").
    explicit JavaProxy(std::string interfaceName);
    virtual ~JavaProxy();
    JavaProxy(const JavaProxy&) = delete;
    JavaProxy& operator=(const JavaProxy&) = delete;

    // Java called `method` with `args` (boxed values unboxed: Integer reads
    // as an int, String as a text, other objects stay objects). The result
    // goes back boxed; a null JavaValue for void methods. Any Java thread.
    virtual JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) = 0;

    // The Java object implementing the interface, made on first use (the
    // proxy must be owned by a std::shared_ptr by then).
    JavaObject javaObject();
    const std::string& interfaceName() const { return interfaceName_; }

    // Native objects registered for Java (tests): those Java can reach, and
    // those whose Java proxy was collected since the last release.
    static std::size_t LiveCount();
    // Lets go of the native objects whose Java proxy Java has collected;
    // returns how many. Making proxies runs it whenever their number has
    // doubled, so a long run holds only a bounded share of dead ones.
    static std::size_t ReleaseCollected();

private:
    std::string interfaceName_;
    std::mutex mutex_;
    jweak weak_ = nullptr;
};

// A proxy of java.lang.Runnable around an action. What the action throws
// reaches the Java caller as a RuntimeException.
class JavaRunnable : public JavaProxy {
public:
    explicit JavaRunnable(std::function<void()> action);
    static std::shared_ptr<JavaRunnable> Make(std::function<void()> action) {
        return std::make_shared<JavaRunnable>(std::move(action));
    }
    JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override;

private:
    std::function<void()> action_;
};

// A proxy whose methods are plain functions, by name (tests and small uses).
class FunctionProxy : public JavaProxy {
public:
    using Handler = std::function<JavaValue(std::span<const JavaValue>)>;
    explicit FunctionProxy(std::string interfaceName) : JavaProxy(std::move(interfaceName)) {}
    FunctionProxy& On(std::string method, Handler handler);
    JavaValue Invoke(std::string_view method, std::span<const JavaValue> args) override;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, Handler>> handlers_;
};

}  // namespace interop
