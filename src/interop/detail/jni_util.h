// The small JNI pieces the interop is built from: owned local references,
// text both ways (UTF-8 here, UTF-16 in Java), pending exceptions turned
// into JavaException, and boxing of argument values.
#pragma once

#include <jni.h>

#include <string>
#include <string_view>
#include <utility>

#include "interop/java_object.h"

namespace interop::detail {

// The JNI version the layer asks for everywhere: the newest that Android's
// runtime accepts (it answers JNI_EVERSION to 1.8).
constexpr jint kJniVersion = JNI_VERSION_1_6;

// Counts the layer's live local references on this thread.
void CountLocal(int delta);

// One local reference, deleted when it goes.
class LocalRef {
public:
    LocalRef() = default;
    LocalRef(JNIEnv* env, jobject obj) : env_(env), obj_(obj) {
        if (obj_) CountLocal(1);
    }
    ~LocalRef() { reset(); }
    LocalRef(LocalRef&& o) noexcept : env_(o.env_), obj_(std::exchange(o.obj_, nullptr)) {}
    LocalRef& operator=(LocalRef&& o) noexcept {
        if (this != &o) {
            reset();
            env_ = o.env_;
            obj_ = std::exchange(o.obj_, nullptr);
        }
        return *this;
    }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;

    jobject get() const { return obj_; }
    template <typename T>
    T as() const {
        return static_cast<T>(obj_);
    }
    explicit operator bool() const { return obj_ != nullptr; }
    // Hands the reference to the caller (a native method's result).
    jobject release() {
        if (obj_) CountLocal(-1);
        return std::exchange(obj_, nullptr);
    }
    void reset() {
        if (obj_) {
            env_->DeleteLocalRef(obj_);
            CountLocal(-1);
            obj_ = nullptr;
        }
    }

private:
    JNIEnv* env_ = nullptr;
    jobject obj_ = nullptr;
};

// Throws JavaException when an exception is pending (and clears it). Needs
// none of the cached classes, so a failure while they are being found is
// reported like any other.
void Check(JNIEnv* env);
[[noreturn]] void ThrowPending(JNIEnv* env);
inline void CheckFast(JNIEnv* env) {
    if (env->ExceptionCheck()) [[unlikely]]
        ThrowPending(env);
}

LocalRef NewString(JNIEnv* env, std::string_view utf8);
std::string ToUtf8(JNIEnv* env, jstring s);
// Any object's text: a String as it is, anything else by toString().
std::string TextOf(JNIEnv* env, jobject obj);

// A boxed Java object for a value (Integer for an int, ...); null for null.
LocalRef Box(JNIEnv* env, const JavaValue& value);
// The value for a boxed Java object: Boolean, Integer, Long, Float, Double
// and String unbox, anything else stays an object.
JavaValue Unbox(JNIEnv* env, jobject obj);

// Throws a java.lang.RuntimeException with `text` at the Java caller of a
// native method. The text goes through a Java string, so every character
// arrives as it was (JNI's ThrowNew takes modified UTF-8, not UTF-8).
void ThrowRuntimeException(JNIEnv* env, std::string_view text) noexcept;

// A global reference to a class found by its JNI name ("java/lang/String").
jclass GlobalClass(JNIEnv* env, const char* jniName);

// The cached classes the layer uses itself.
struct Known {
    jclass object, string, boolean, integer, long_, float_, double_, class_, throwable, method, constructor, field;
    jmethodID toString, getClass, className, booleanValueOf, integerValueOf, longValueOf, floatValueOf, doubleValueOf,
        booleanValue, intValue, longValue, floatValue, doubleValue, getMethods, getConstructors, getField, methodName,
        methodParams, methodReturn, methodModifiers, ctorParams, fieldType, fieldModifiers, classForName;
};
const Known& K(JNIEnv* env);

}  // namespace interop::detail
