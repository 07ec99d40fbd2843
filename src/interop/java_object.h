// Java objects and classes reached by name, the way the platform code calls
// Android: a class handle by name ("android.os.Build$VERSION") with static
// field reads and static calls, and object handles made by class name and
// constructor arguments, with field reads and method calls. Arguments are a
// list of boxed values; the method is found by name and by which overload
// the arguments fit (found once, then cached), and the result is converted
// to the kind the caller asks for.
//
//   interop::JavaClass locale("java.util.Locale");
//   interop::JavaObject def = locale.CallStatic<interop::JavaObject>("getDefault");
//   std::string country = def.Call<std::string>("getCountry");
//
// A Java exception thrown by a call becomes a JavaException whose what() is
// the Java exception's full text ("java.lang.IllegalStateException: no
// activity"). Every call may be made from any thread.
#pragma once

#include <jni.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace interop {

class JavaProxy;

class JavaException : public std::runtime_error {
public:
    JavaException(std::string text, std::string javaClass)
        : std::runtime_error(std::move(text)), javaClass_(std::move(javaClass)) {}
    // The exception's class name ("java.lang.SecurityException"); empty when
    // the failure was found on the native side (no such method, ...).
    const std::string& javaClass() const { return javaClass_; }

private:
    std::string javaClass_;
};

class JavaClass;

// A Java object, held by a global reference (shared by copies), or null.
class JavaObject {
public:
    JavaObject() = default;
    // Takes a new global reference to `object` (a local one stays the caller's).
    explicit JavaObject(jobject object);

    // new className(args...), the constructor chosen like a method.
    static JavaObject New(std::string_view className, std::initializer_list<class JavaValue> args = {});
    static JavaObject New(std::string_view className, const std::vector<class JavaValue>& args);

    bool isNull() const { return !ref_; }
    explicit operator bool() const { return !isNull(); }
    jobject get() const { return ref_ ? ref_.get() : nullptr; }

    // Result kinds R: void, bool, int32_t, int64_t, float, double,
    // std::string (null reads as empty), std::optional<std::string>,
    // JavaObject, std::optional<std::vector<uint8_t>> (a byte array),
    // std::vector<JavaObject> (an object array; null reads as empty).
    // A text result of an object that is not a string is its toString().
    template <typename R = void>
    R Call(std::string_view method, std::initializer_list<class JavaValue> args = {}) const;
    template <typename R = void>
    R Call(std::string_view method, const std::vector<class JavaValue>& args) const;
    template <typename R>
    R Get(std::string_view field) const;

    // The object's class ("android.content.Intent").
    std::string ClassName() const;
    // Java's equals(): same identity or equal value.
    bool SameObject(const JavaObject& other) const;

private:
    std::shared_ptr<_jobject> ref_;
};

// A boxed argument: null, a primitive, a text (becomes java.lang.String) or
// an object.
class JavaValue {
public:
    using Storage =
        std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string, JavaObject>;

    JavaValue() = default;
    JavaValue(std::nullptr_t) {}
    JavaValue(bool v) : v_(v) {}
    JavaValue(std::int32_t v) : v_(v) {}
    JavaValue(std::int64_t v) : v_(v) {}
    JavaValue(float v) : v_(v) {}
    JavaValue(double v) : v_(v) {}
    JavaValue(std::string v) : v_(std::move(v)) {}
    JavaValue(std::string_view v) : v_(std::string(v)) {}
    JavaValue(const char* v) : v_(std::string(v)) {}
    JavaValue(JavaObject v) : v_(std::move(v)) {}
    // A proxy passes its Java object.
    JavaValue(const std::shared_ptr<JavaProxy>& proxy);
    template <typename P, typename = std::enable_if_t<std::is_base_of_v<JavaProxy, P>>>
    JavaValue(const std::shared_ptr<P>& proxy) : JavaValue(std::static_pointer_cast<JavaProxy>(proxy)) {}

    const Storage& value() const { return v_; }
    bool isNull() const;
    // The value as a text, an int, ... (std::bad_variant_access when it is not one).
    const std::string& text() const { return std::get<std::string>(v_); }
    std::int32_t asInt() const { return std::get<std::int32_t>(v_); }
    bool asBool() const { return std::get<bool>(v_); }
    const JavaObject& object() const { return std::get<JavaObject>(v_); }

private:
    Storage v_;
};

// A Java class found by name: dotted names, '$' for nested classes.
class JavaClass {
public:
    // Throws JavaException when the class cannot be found.
    explicit JavaClass(std::string_view name);

    const std::string& name() const;
    jclass get() const;

    template <typename R = void>
    R CallStatic(std::string_view method, std::initializer_list<JavaValue> args = {}) const;
    template <typename R = void>
    R CallStatic(std::string_view method, const std::vector<JavaValue>& args) const;
    template <typename R>
    R GetStatic(std::string_view field) const;

    struct Data;

private:
    friend class JavaObject;
    explicit JavaClass(std::shared_ptr<Data> data) : data_(std::move(data)) {}
    std::shared_ptr<Data> data_;
};

// Local references that the layer's own wrappers hold on this thread right
// now (for tests and benchmarks: a loop must leave it as it found it).
long LiveLocalRefs();

// Faults a host injects where the interop calls a method of a class whose
// code it cannot change (the JDK's, for a simulated device): each
// "class.method" (the class the call is made on, '$' for nested classes) to
// the Java exception class a call then throws before any Java runs, with the
// text "simulated by the device profile (class.method)". Replaces the last
// set; empty (the default, and always on a phone): nothing is injected, at
// the cost of one relaxed load per call.
void SetInjectedFaults(std::vector<std::pair<std::string, std::string>> faults);

}  // namespace interop
