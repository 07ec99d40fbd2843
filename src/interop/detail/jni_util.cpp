#include "interop/detail/jni_util.h"

#include <mutex>
#include <stdexcept>
#include <vector>

namespace interop::detail {
namespace {

// Per thread because a JNI local reference belongs to the thread that made it, so the counter
// needs no lock.
thread_local long t_liveLocals = 0;

// Writes one code point in one to four bytes, the first carrying the length and the rest six bits
// each. U+20AC takes the third branch: 0x20AC >> 12 is 2, giving E2, then 82 and AC follow.
// Surrogates must be replaced by the caller beforehand, since they would be encoded here like
// other values.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD, as Java's own
// decoder does.
std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for the whole result: no sequence yields more units than it has bytes.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c = 0xFFFD;
        // A bad byte is skipped alone, so decoding picks up again at the very next one.
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 0x6 || (b >> 4) == 0xE || (b >> 3) == 0x1E) {
            len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
            char32_t v = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            // A sequence cut off by the end of the text fails here, before its missing bytes are
            // read.
            bool ok = i + len <= s.size();
            for (std::size_t k = 1; ok && k < len; ++k) {
                const auto cb = static_cast<unsigned char>(s[i + k]);
                ok = (cb >> 6) == 0x2;
                v = (v << 6) | (cb & 0x3F);
            }
            // The smallest value that needs this length. C0 80 decodes to 0, which is below 0x80,
            // so the overlong form is refused and both bytes become U+FFFD, one after the other.
            const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            if (ok && v >= min && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) c = v;
            else len = 1;
        }
        i += len;
        if (c >= 0x10000) {
            // Above U+FFFF two units are needed. U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // D83D and lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A method id stays usable only while its class is loaded, which the global references in Known
// ensure.
jmethodID Method(JNIEnv* env, jclass c, const char* name, const char* sig, bool isStatic = false) {
    jmethodID id = isStatic ? env->GetStaticMethodID(c, name, sig) : env->GetMethodID(c, name, sig);
    if (!id) ThrowPending(env);
    return id;
}

}  // namespace

void CountLocal(int delta) { t_liveLocals += delta; }

// FindClass gives a local reference, which is bound to this thread and native call; the global one
// made from it can be cached and used on other threads.
jclass GlobalClass(JNIEnv* env, const char* jniName) {
    LocalRef local(env, env->FindClass(jniName));
    if (!local) ThrowPending(env);
    auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
    if (!global) throw std::runtime_error("interop: out of global references");
    return global;
}

const Known& K(JNIEnv* env) {
    static Known k;
    static std::once_flag once;
    std::call_once(once, [env] {
        k.object = GlobalClass(env, "java/lang/Object");
        k.string = GlobalClass(env, "java/lang/String");
        k.boolean = GlobalClass(env, "java/lang/Boolean");
        k.integer = GlobalClass(env, "java/lang/Integer");
        k.long_ = GlobalClass(env, "java/lang/Long");
        k.float_ = GlobalClass(env, "java/lang/Float");
        k.double_ = GlobalClass(env, "java/lang/Double");
        k.class_ = GlobalClass(env, "java/lang/Class");
        k.throwable = GlobalClass(env, "java/lang/Throwable");
        k.method = GlobalClass(env, "java/lang/reflect/Method");
        k.constructor = GlobalClass(env, "java/lang/reflect/Constructor");
        k.field = GlobalClass(env, "java/lang/reflect/Field");
        k.toString = Method(env, k.object, "toString", "()Ljava/lang/String;");
        k.getClass = Method(env, k.object, "getClass", "()Ljava/lang/Class;");
        k.className = Method(env, k.class_, "getName", "()Ljava/lang/String;");
        k.booleanValueOf = Method(env, k.boolean, "valueOf", "(Z)Ljava/lang/Boolean;", true);
        k.integerValueOf = Method(env, k.integer, "valueOf", "(I)Ljava/lang/Integer;", true);
        k.longValueOf = Method(env, k.long_, "valueOf", "(J)Ljava/lang/Long;", true);
        k.floatValueOf = Method(env, k.float_, "valueOf", "(F)Ljava/lang/Float;", true);
        k.doubleValueOf = Method(env, k.double_, "valueOf", "(D)Ljava/lang/Double;", true);
        k.booleanValue = Method(env, k.boolean, "booleanValue", "()Z");
        k.intValue = Method(env, k.integer, "intValue", "()I");
        k.longValue = Method(env, k.long_, "longValue", "()J");
        k.floatValue = Method(env, k.float_, "floatValue", "()F");
        k.doubleValue = Method(env, k.double_, "doubleValue", "()D");
        k.getMethods = Method(env, k.class_, "getMethods", "()[Ljava/lang/reflect/Method;");
        k.getConstructors = Method(env, k.class_, "getConstructors", "()[Ljava/lang/reflect/Constructor;");
        k.getField = Method(env, k.class_, "getField", "(Ljava/lang/String;)Ljava/lang/reflect/Field;");
        k.classForName = Method(env, k.class_, "forName", "(Ljava/lang/String;)Ljava/lang/Class;", true);
        k.methodName = Method(env, k.method, "getName", "()Ljava/lang/String;");
        k.methodParams = Method(env, k.method, "getParameterTypes", "()[Ljava/lang/Class;");
        k.methodReturn = Method(env, k.method, "getReturnType", "()Ljava/lang/Class;");
        k.methodModifiers = Method(env, k.method, "getModifiers", "()I");
        k.ctorParams = Method(env, k.constructor, "getParameterTypes", "()[Ljava/lang/Class;");
        k.fieldType = Method(env, k.field, "getType", "()Ljava/lang/Class;");
        k.fieldModifiers = Method(env, k.field, "getModifiers", "()I");
    });
    return k;
}

// Plain JNI only: this runs while K() is being made too, where asking K()
// again would wait for itself.
void ThrowPending(JNIEnv* env) {
    LocalRef error(env, env->ExceptionOccurred());
    env->ExceptionClear();
    if (!error) throw JavaException("interop: a Java call failed without an exception", "");
    auto callText = [env](jobject target, jclass cls, const char* name) -> std::string {
        const jmethodID id = env->GetMethodID(cls, name, "()Ljava/lang/String;");
        if (!id) {
            env->ExceptionClear();
            return {};
        }
        LocalRef text(env, env->CallObjectMethod(target, id));
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return {};
        }
        return ToUtf8(env, text.as<jstring>());
    };
    LocalRef cls(env, env->GetObjectClass(error.get()));
    LocalRef classClass(env, env->GetObjectClass(cls.get()));
    std::string name = callText(cls.get(), classClass.as<jclass>(), "getName");
    std::string text = callText(error.get(), cls.as<jclass>(), "toString");
    if (text.empty()) text = name.empty() ? "java.lang.Throwable" : name;
    throw JavaException(std::move(text), std::move(name));
}

void ThrowRuntimeException(JNIEnv* env, std::string_view text) noexcept {
    if (env->ExceptionCheck()) env->ExceptionClear();
    try {
        LocalRef cls(env, env->FindClass("java/lang/RuntimeException"));
        if (!cls) return;  // its own error is pending and goes to Java instead
        const jmethodID init = env->GetMethodID(cls.as<jclass>(), "<init>", "(Ljava/lang/String;)V");
        if (!init) return;
        LocalRef message = NewString(env, text);
        LocalRef made(env, env->NewObject(cls.as<jclass>(), init, message.get()));
        if (made) env->Throw(made.as<jthrowable>());
    } catch (const std::exception&) {
        // No string could be made (out of memory): Java has that error pending.
    }
}

void Check(JNIEnv* env) { CheckFast(env); }

LocalRef NewString(JNIEnv* env, std::string_view utf8) {
    const std::u16string u = ToUtf16(utf8);
    // The length is passed along, so zero characters inside the text survive.
    LocalRef s(env, env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size())));
    if (!s) ThrowPending(env);
    return s;
}

std::string ToUtf8(JNIEnv* env, jstring s) {
    if (!s) return {};
    const jsize len = env->GetStringLength(s);
    std::vector<jchar> units(static_cast<std::size_t>(len));
    // UTF-16 is copied out because JNI's own UTF functions give a modified UTF-8, in which zero
    // and characters above U+FFFF are encoded differently.
    if (len > 0) env->GetStringRegion(s, 0, len, units.data());
    CheckFast(env);
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Joins a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Null gives empty text, and so does a toString that returns null.
std::string TextOf(JNIEnv* env, jobject obj) {
    if (!obj) return {};
    const Known& k = K(env);
    if (env->IsInstanceOf(obj, k.string)) return ToUtf8(env, static_cast<jstring>(obj));
    LocalRef s(env, env->CallObjectMethod(obj, k.toString));
    CheckFast(env);
    return ToUtf8(env, s.as<jstring>());
}

// Case numbers follow the order of alternatives in JavaValue's variant, so a change there must be
// repeated here. The casts matter because these JNI calls are variadic and the VM reads each
// argument by the method's signature.
LocalRef Box(JNIEnv* env, const JavaValue& value) {
    const Known& k = K(env);
    jobject made = nullptr;
    const auto& v = value.value();
    switch (v.index()) {
        case 0:
            return {};
        case 1:
            made = env->CallStaticObjectMethod(k.boolean, k.booleanValueOf, static_cast<jboolean>(std::get<1>(v)));
            break;
        case 2:
            made = env->CallStaticObjectMethod(k.integer, k.integerValueOf, static_cast<jint>(std::get<2>(v)));
            break;
        case 3:
            made = env->CallStaticObjectMethod(k.long_, k.longValueOf, static_cast<jlong>(std::get<3>(v)));
            break;
        case 4:
            made = env->CallStaticObjectMethod(k.float_, k.floatValueOf, static_cast<jfloat>(std::get<4>(v)));
            break;
        case 5:
            made = env->CallStaticObjectMethod(k.double_, k.doubleValueOf, static_cast<jdouble>(std::get<5>(v)));
            break;
        case 6:
            return NewString(env, std::get<6>(v));
        case 7: {
            jobject o = std::get<7>(v).get();
            // A fresh local reference, because LocalRef deletes what it holds while the value
            // keeps its own.
            return LocalRef(env, o ? env->NewLocalRef(o) : nullptr);
        }
    }
    LocalRef r(env, made);
    CheckFast(env);
    return r;
}

// Byte, Short and Character are left as objects. The tested classes are final, so the order of the
// tests does not change the result.
JavaValue Unbox(JNIEnv* env, jobject obj) {
    if (!obj) return {};
    const Known& k = K(env);
    JavaValue out;
    if (env->IsInstanceOf(obj, k.string)) out = JavaValue(ToUtf8(env, static_cast<jstring>(obj)));
    else if (env->IsInstanceOf(obj, k.integer))
        out = JavaValue(static_cast<std::int32_t>(env->CallIntMethod(obj, k.intValue)));
    else if (env->IsInstanceOf(obj, k.boolean))
        out = JavaValue(env->CallBooleanMethod(obj, k.booleanValue) != JNI_FALSE);
    else if (env->IsInstanceOf(obj, k.long_))
        out = JavaValue(static_cast<std::int64_t>(env->CallLongMethod(obj, k.longValue)));
    else if (env->IsInstanceOf(obj, k.float_))
        out = JavaValue(static_cast<float>(env->CallFloatMethod(obj, k.floatValue)));
    else if (env->IsInstanceOf(obj, k.double_))
        out = JavaValue(static_cast<double>(env->CallDoubleMethod(obj, k.doubleValue)));
    else out = JavaValue(JavaObject(obj));
    CheckFast(env);
    return out;
}

}  // namespace interop::detail

long interop::LiveLocalRefs() { return interop::detail::t_liveLocals; }
