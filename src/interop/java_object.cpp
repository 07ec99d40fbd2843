// Calls by name. Each class keeps, per method name, the overloads that
// reflection lists (found on first use), and per call shape (the name, static
// or not, and the kinds of the arguments) the overloads that fit, best first;
// a call walks that short list and takes the first whose object parameters
// accept the objects given. Both caches are guarded by the class's own lock.
#include "interop/java_object.h"

#include "interop/detail/app_classes.h"
#include "interop/detail/jni_util.h"
#include "interop/java_proxy.h"
#include "interop/jvm.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

namespace interop {

using detail::CheckFast;
using detail::K;
using detail::LocalRef;

namespace {

// The kind letters match JNI's signature letters, but arrays and classes share 'L', and cls tells
// them apart. cls is set only when kind is 'L', so test kind before handing cls to JNI. ParamsOf
// creates the global reference, and cached overloads keep it for the life of the process.
struct Param {
    char kind = 'L';        // 'Z','B','C','S','I','J','F','D', or 'L' for any reference type
    jclass cls = nullptr;   // reference types: the parameter's class (global)
    bool isString = false;  // exactly java.lang.String
};

// One public method or constructor as found by reflection. It is const once published, so the
// by-name list and the shape lists can share it through MethodPtr without locking. A constructor
// keeps isStatic false, ret 'V' and an empty retName, because LoadOverloads fills those for
// methods only.
struct MethodInfo {
    jmethodID id = nullptr;
    bool isStatic = false;
    std::vector<Param> params;
    char ret = 'V';  // as Param::kind, 'V' for void
    std::string retName;
};
using MethodPtr = std::shared_ptr<const MethodInfo>;

struct FieldInfo {
    jfieldID id = nullptr;
    bool isStatic = false;
    char type = 'L';
};

// Maps the name of a class object to a kind letter. Anything that is not a primitive or void falls
// through to 'L', including arrays, whose reflected names look like "[I".
char PrimitiveKind(std::string_view name) {
    if (name == "boolean") return 'Z';
    if (name == "byte") return 'B';
    if (name == "char") return 'C';
    if (name == "short") return 'S';
    if (name == "int") return 'I';
    if (name == "long") return 'J';
    if (name == "float") return 'F';
    if (name == "double") return 'D';
    if (name == "void") return 'V';
    return 'L';
}

std::string ClassNameOf(JNIEnv* env, jclass c) {
    LocalRef n(env, env->CallObjectMethod(c, K(env).className));
    CheckFast(env);
    return detail::ToUtf8(env, n.as<jstring>());
}

// The cases follow the order of JavaValue's variant alternatives, which ToJvalue also relies on,
// so reordering that variant means changing both. A JavaObject holding null becomes 'N' rather
// than 'L', so it fits any reference parameter and Choose does not test its class.
char ArgKind(const JavaValue& v) {
    switch (v.value().index()) {
        case 0:
            return 'N';
        case 1:
            return 'Z';
        case 2:
            return 'I';
        case 3:
            return 'J';
        case 4:
            return 'F';
        case 5:
            return 'D';
        case 6:
            return 'T';
        default:
            return std::get<JavaObject>(v.value()).isNull() ? 'N' : 'L';
    }
}

// Used only to spell out the argument list in NoSuchMethod's message. An object is named
// generically because the shape string does not record its class.
std::string KindName(char k) {
    switch (k) {
        case 'N':
            return "null";
        case 'Z':
            return "boolean";
        case 'I':
            return "int";
        case 'J':
            return "long";
        case 'F':
            return "float";
        case 'D':
            return "double";
        case 'T':
            return "java.lang.String";
        default:
            return "object";
    }
}

// Fit() for an argument that must be boxed to fit (an int for an Integer or
// an Object parameter): Java considers such overloads only when none fits
// without boxing.
constexpr int kBoxes = 3;

// How well an argument of kind `k` fits `p`: 0 exact, higher is looser,
// -1 does not fit. Object arguments are checked against the parameter's
// class at the call.
int Fit(JNIEnv* env, char k, const Param& p) {
    const auto& kn = K(env);
    // p.cls is null for a primitive parameter, so the kind test must come before IsAssignableFrom.
    // An int offered to an Object or Number parameter gives 3. Offered to a Long parameter it
    // gives -1, because Integer is not assignable to Long.
    auto boxes = [&](jclass box) { return p.kind == 'L' && env->IsAssignableFrom(box, p.cls) ? kBoxes : -1; };
    switch (k) {
        case 'N':
            return p.kind == 'L' ? 2 : -1;
        case 'Z':
            return p.kind == 'Z' ? 0 : boxes(kn.boolean);
        case 'I':
            // An int widens to long, float or double but never narrows, so a byte, char or short
            // parameter gives -1. The three widenings tie at 1, and MostSpecificFirst later puts
            // long ahead of float and float ahead of double.
            return p.kind == 'I' ? 0 : (p.kind == 'J' || p.kind == 'F' || p.kind == 'D') ? 1 : boxes(kn.integer);
        case 'J':
            return p.kind == 'J' ? 0 : (p.kind == 'F' || p.kind == 'D') ? 1 : boxes(kn.long_);
        case 'F':
            return p.kind == 'F' ? 0 : p.kind == 'D' ? 1 : boxes(kn.float_);
        case 'D':
            return p.kind == 'D' ? 0 : boxes(kn.double_);
        case 'T':
            // A supertype of String, such as Object or CharSequence, scores 1. This is an ordinary
            // reference conversion, not boxing, so it must not return kBoxes.
            return p.kind != 'L' ? -1 : p.isString ? 0 : env->IsAssignableFrom(kn.string, p.cls) ? 1 : -1;
        case 'L':
            // The shape knows only that some object is passed, so every reference parameter ties
            // at 1. Specificity then orders the overloads, and Choose rejects those whose class
            // does not match the actual object.
            return p.kind == 'L' ? 1 : -1;
    }
    return -1;
}

// Whether primitive `from` widens to `to` (JLS 5.1.2).
bool Widens(char from, char to) {
    // Each string lists the targets in widening order. A short does not widen to char nor a char
    // to short, and boolean gets the empty list, so it widens to nothing.
    const std::string_view wider = from == 'B'   ? "SIJFD"
                                   : from == 'S' ? "IJFD"
                                   : from == 'C' ? "IJFD"
                                   : from == 'I' ? "JFD"
                                   : from == 'J' ? "FD"
                                   : from == 'F' ? "D"
                                                 : "";
    return wider.find(to) != std::string_view::npos;
}

// Whether every parameter of `a` is at least as specific as that of `b`:
// a subclass for a class, a narrower type for a primitive.
bool AtLeastAsSpecific(JNIEnv* env, const MethodInfo& a, const MethodInfo& b) {
    // Indexes b by a's length, so both must have the same number of parameters. Shape guarantees
    // that by keeping only overloads whose count equals the number of arguments. Two overloads
    // without parameters come out equally specific.
    for (std::size_t i = 0; i < a.params.size(); ++i) {
        const Param& p = a.params[i];
        const Param& q = b.params[i];
        // A primitive and a reference parameter are not comparable, so int against Object makes
        // neither overload more specific than the other.
        if ((p.kind == 'L') != (q.kind == 'L')) return false;
        if (p.kind == 'L' ? !env->IsAssignableFrom(p.cls, q.cls) : p.kind != q.kind && !Widens(p.kind, q.kind))
            return false;
    }
    return true;
}

// An overload that fits the shape, alive only while Shape builds the list. boxes is kept apart
// from score because the sum cannot show it: three ints widened to three longs also add up to 3.
struct Candidate {
    MethodPtr method;
    int score = 0;       // the sum of the arguments' Fit()
    bool boxes = false;  // some argument fits only boxed
};

// Orders the overloads that fit a call shape the way Java chooses among
// them (JLS 15.12.2): those that need no boxing first; within them, each
// after every overload more specific than it, ties by score and then by
// reflection's order. A call takes the first that accepts its objects, which
// is then one that no other accepting overload is more specific than: the
// most specific, where Java's compiler would have found one.
std::vector<MethodPtr> MostSpecificFirst(JNIEnv* env, std::vector<Candidate> candidates) {
    // The stable sort keeps reflection's order among equal scores. Putting the non-boxing
    // candidates first is what lets the loop below finish that group before it reaches one that
    // boxes.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.boxes != b.boxes ? !a.boxes : a.score < b.score;
    });
    // True only when a is at least as specific as b and not the other way round, so identical
    // parameter lists do not block each other. The relation has no cycles, which is why the loop
    // below finds a candidate that nothing precedes.
    auto moreSpecific = [env](const Candidate& a, const Candidate& b) {
        return a.boxes == b.boxes && AtLeastAsSpecific(env, *a.method, *b.method) &&
               !AtLeastAsSpecific(env, *b.method, *a.method);
    };
    std::vector<MethodPtr> ordered;
    ordered.reserve(candidates.size());
    // Repeatedly takes the first candidate with no more specific rival left. For an int argument
    // with f(double) listed before f(long), both score 1, but long widens to double, so f(double)
    // is passed over and f(long) comes out first. The cost grows quickly with the number of
    // overloads, but it is paid once per call shape.
    while (!candidates.empty()) {
        auto next = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) {
            return std::none_of(candidates.begin(), candidates.end(),
                                [&](const Candidate& other) { return moreSpecific(other, c); });
        });
        // The method is moved out only after the search has ended, and its emptied slot is erased
        // at once, so moreSpecific never dereferences a null MethodPtr.
        ordered.push_back(std::move(next->method));
        candidates.erase(next);
    }
    return ordered;
}

// A Java result before conversion. type says which part is valid: a primitive kind means the
// matching member of v, 'L' means obj, and 'V' means neither. Type 'L' with an empty obj is a Java
// null.
struct Raw {
    char type = 'V';
    jvalue v{};
    LocalRef obj;
};

// A reference may be dropped on a thread that never called Java (a handle
// kept by a native thread): it is attached for the rest of its life, as any
// caller would be.
void DeleteGlobal(jobject o) {
    // This runs as a shared_ptr deleter, which must not let an exception escape, hence the catch
    // below. Without a VM there is no reference left to delete.
    if (!o || !Vm::Raw()) return;
    try {
        Vm::Env()->DeleteGlobalRef(o);
    } catch (const std::exception&) {
        // This thread cannot reach the VM any more (the process is ending).
    }
}

}  // namespace

// What is known of one class. name and cls are set before ClassData publishes the entry and do not
// change afterwards, so they are read without the lock. mutex guards the three maps, which only
// grow. Pointers to their values stay valid, since an unordered_map does not move its elements
// when it rehashes.
struct JavaClass::Data {
    std::string name;
    jclass cls = nullptr;  // global, never released (classes are cached for the process)
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<MethodPtr>> overloads;  // by name; "<init>" for constructors
    std::unordered_map<std::string, std::vector<MethodPtr>> shapes;     // by call shape
    std::unordered_map<std::string, FieldInfo> fields;
};

namespace {

// Guards only the map of classes. The contents of each entry have their own mutex, so work on one
// class does not hold up lookups of others.
std::mutex g_classesMutex;
// Leaked on purpose: Java threads may still call in while the process exits.
auto& g_classes = *new std::unordered_map<std::string, std::shared_ptr<JavaClass::Data>>();

// Returns the shared entry for a class name, creating it on first use. Pass known when the class
// object is already at hand; its name must then be the given one, since the entry is stored under
// that name.
std::shared_ptr<JavaClass::Data> ClassData(JNIEnv* env, std::string_view name, jclass known = nullptr) {
    const std::string key(name);
    {
        // The lock is dropped before the class is looked up through JNI, so a slow lookup does not
        // block other threads. Two threads may therefore both build an entry for one name.
        std::lock_guard lock(g_classesMutex);
        if (auto it = g_classes.find(key); it != g_classes.end()) return it->second;
    }
    jclass global = nullptr;
    if (known) {
        global = static_cast<jclass>(env->NewGlobalRef(known));
    } else {
        LocalRef local = detail::FindAppClass(env, name);
        global = static_cast<jclass>(env->NewGlobalRef(local.get()));
    }
    auto data = std::make_shared<JavaClass::Data>();
    data->name = key;
    data->cls = global;
    std::lock_guard lock(g_classesMutex);
    // The first entry stored wins. A thread that comes second deletes its own global reference and
    // returns the stored entry, so everyone shares one Data and one set of caches.
    auto [it, added] = g_classes.emplace(key, data);
    if (!added) env->DeleteGlobalRef(global);
    return it->second;
}

std::vector<Param> ParamsOf(JNIEnv* env, jobjectArray types) {
    std::vector<Param> params;
    const jsize n = env->GetArrayLength(types);
    for (jsize i = 0; i < n; ++i) {
        LocalRef t(env, env->GetObjectArrayElement(types, i));
        Param p;
        const std::string name = ClassNameOf(env, t.as<jclass>());
        p.kind = PrimitiveKind(name);
        if (p.kind == 'L') {
            // The local reference ends with this iteration, but the overload is cached and used
            // from other threads, so the class needs a global one.
            p.cls = static_cast<jclass>(env->NewGlobalRef(t.get()));
            p.isString = name == "java.lang.String";
        }
        params.push_back(p);
    }
    return params;
}

// Every public method (or constructor) named `name`, from reflection.
std::vector<MethodPtr> LoadOverloads(JNIEnv* env, JavaClass::Data& c, const std::string& name) {
    const auto& k = K(env);
    std::vector<MethodPtr> out;
    const bool ctor = name == "<init>";
    // getMethods includes inherited public methods, while getConstructors gives only the class's
    // own public ones. Non-public members are therefore not reachable by name.
    LocalRef all(env, env->CallObjectMethod(c.cls, ctor ? k.getConstructors : k.getMethods));
    CheckFast(env);
    const jsize n = env->GetArrayLength(all.as<jobjectArray>());
    for (jsize i = 0; i < n; ++i) {
        LocalRef m(env, env->GetObjectArrayElement(all.as<jobjectArray>(), i));
        if (!ctor) {
            LocalRef mn(env, env->CallObjectMethod(m.get(), k.methodName));
            CheckFast(env);
            // Reflection has no lookup by name alone, so the whole method list is walked for each
            // new name. That is why Shape keeps the result.
            if (detail::ToUtf8(env, mn.as<jstring>()) != name) continue;
        }
        auto info = std::make_shared<MethodInfo>();
        // The same JNI call serves Method and Constructor objects, so the two branches below
        // differ only in how parameters, modifiers and result type are read.
        info->id = env->FromReflectedMethod(m.get());
        if (ctor) {
            LocalRef types(env, env->CallObjectMethod(m.get(), k.ctorParams));
            CheckFast(env);
            info->params = ParamsOf(env, types.as<jobjectArray>());
        } else {
            const jint mods = env->CallIntMethod(m.get(), k.methodModifiers);
            CheckFast(env);
            // 0x0008 is the static bit of java.lang.reflect.Modifier, so modifiers 0x0009 give
            // true and 0x0001 give false.
            info->isStatic = (mods & 0x0008) != 0;
            LocalRef types(env, env->CallObjectMethod(m.get(), k.methodParams));
            CheckFast(env);
            info->params = ParamsOf(env, types.as<jobjectArray>());
            LocalRef ret(env, env->CallObjectMethod(m.get(), k.methodReturn));
            CheckFast(env);
            info->retName = ClassNameOf(env, ret.as<jclass>());
            info->ret = PrimitiveKind(info->retName);
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Turns the shape back into readable text. For a method f of class a.B and kinds "IT" the message
// ends in: no method f of a.B takes (int, java.lang.String). It also covers a name the class does
// not have at all.
[[noreturn]] void NoSuchMethod(const JavaClass::Data& c, std::string_view name, bool isStatic, std::string_view kinds) {
    std::string list;
    for (char k : kinds) list += (list.empty() ? "" : ", ") + KindName(k);
    const std::string what = name == "<init>"
                                 ? std::string("constructor")
                                 : std::string(isStatic ? "static method " : "method ") + std::string(name);
    throw JavaException("java.lang.NoSuchMethodError: no " + what + " of " + c.name + " takes (" + list + ")",
                        "java.lang.NoSuchMethodError");
}

// The overloads that fit this call shape, best first.
// The list stays where it is for the life of the process (entries are never
// removed), so it is handed out without copying.
const std::vector<MethodPtr>& Shape(JNIEnv* env, JavaClass::Data& c, std::string_view name, bool isStatic,
                                    const std::string& kinds) {
    std::string key;
    key.reserve(name.size() + kinds.size() + 2);
    // The byte between name and kinds carries the static flag and also keeps the two apart.
    // Without it, a method getI called with no arguments and a method get called with an int would
    // share one key.
    key.append(name).push_back(isStatic ? '\x01' : '\x02');
    key.append(kinds);
    // A few call shapes this thread used last, looked up without the lock:
    // a loop calling the same methods never waits on other threads.
    struct Recent {
        // An unused slot has a null cls and so matches no class. fits may be read without the lock
        // because the list is not changed once stored and its class entry is not removed.
        const JavaClass::Data* cls = nullptr;
        std::string key;
        const std::vector<MethodPtr>* fits = nullptr;
    };
    thread_local Recent recent[8];
    thread_local unsigned next = 0;
    for (const auto& r : recent)
        if (r.cls == &c && r.key == key) return *r.fits;
    // Held through reflection and sorting, so a shape is worked out once even if several threads
    // ask for it together. The mutex is not recursive, so nothing called below may come back to
    // Shape or Field for the same class.
    std::lock_guard lock(c.mutex);
    auto remember = [&](const std::vector<MethodPtr>& fits) -> const std::vector<MethodPtr>& {
        // Slots are replaced in turn, so the ninth remembered shape overwrites the first. A hit
        // does not move a slot back, which keeps the fast path free of writes.
        Recent& r = recent[next++ % 8];
        r.cls = &c;
        r.key = key;
        r.fits = &fits;
        return fits;
    };
    if (auto it = c.shapes.find(key); it != c.shapes.end()) return remember(it->second);
    const std::string n(name);
    auto ov = c.overloads.find(n);
    // The overloads are loaded before emplace runs, so an exception leaves no half-filled entry.
    // An unknown name stores an empty list, and its shape becomes an empty list too, so later
    // calls fail without going through reflection again.
    if (ov == c.overloads.end()) ov = c.overloads.emplace(n, LoadOverloads(env, c, n)).first;
    std::vector<Candidate> candidates;
    for (const auto& m : ov->second) {
        if (n != "<init>" && m->isStatic != isStatic) continue;
        // The count must match exactly. Reflection reports a varargs method with its array as one
        // parameter, so the caller passes that array as one argument.
        if (m->params.size() != kinds.size()) continue;
        Candidate candidate{m};
        // A score of -1 marks a misfit and ends the loop. For kinds "IT", (long, Object) scores 1
        // + 1 = 2 without boxing, while (Object, String) scores 3 + 0 = 3 with boxes set, so the
        // first is tried first.
        for (std::size_t i = 0; i < kinds.size() && candidate.score >= 0; ++i) {
            const int f = Fit(env, kinds[i], m->params[i]);
            candidate.score = f < 0 ? -1 : candidate.score + f;
            candidate.boxes = candidate.boxes || f == kBoxes;
        }
        if (candidate.score >= 0) candidates.push_back(std::move(candidate));
    }
    std::vector<MethodPtr> fits = MostSpecificFirst(env, std::move(candidates));
    return remember(c.shapes.emplace(key, std::move(fits)).first->second);
}

// Converts one argument for the parameter it was matched with. The kinds must already have passed
// Fit, since mismatches are not reported here. Strings and boxes created on the way go into keep,
// which has to outlive the JNI call.
jvalue ToJvalue(JNIEnv* env, const JavaValue& a, const Param& p, std::vector<LocalRef>& keep) {
    jvalue v{};
    const auto& s = a.value();
    auto number = [&](auto x) {
        switch (p.kind) {
            case 'Z':
                v.z = static_cast<jboolean>(x);
                break;
            case 'I':
                v.i = static_cast<jint>(x);
                break;
            case 'J':
                v.j = static_cast<jlong>(x);
                break;
            case 'F':
                v.f = static_cast<jfloat>(x);
                break;
            case 'D':
                v.d = static_cast<jdouble>(x);
                break;
            // Fit lets a number or boolean reach byte, char and short parameters in no case, so
            // what arrives here is a reference parameter that needs a box. The box is made from
            // the original argument a, not from x, so a boolean becomes a Boolean and not a
            // number.
            default:
                keep.push_back(detail::Box(env, a));
                // v.l holds the JNI handle itself, not a pointer into keep, so it stays right when
                // keep grows for later arguments.
                v.l = keep.back().get();
                break;
        }
    };
    switch (s.index()) {
        case 0:
            v.l = nullptr;
            break;
        case 1:
            number(std::get<1>(s) ? 1 : 0);
            break;
        case 2:
            number(std::get<2>(s));
            break;
        case 3:
            number(std::get<3>(s));
            break;
        case 4:
            number(std::get<4>(s));
            break;
        case 5:
            number(std::get<5>(s));
            break;
        case 6:
            keep.push_back(detail::NewString(env, std::get<6>(s)));
            v.l = keep.back().get();
            break;
        case 7:
            // Borrows the argument's global reference without making a new one, so the caller's
            // JavaValue must stay alive until the call returns.
            v.l = std::get<7>(s).get();
            break;
    }
    return v;
}

// The call's shape: one kind per argument (ArgKind).
std::string KindsOf(const JavaValue* args, std::size_t count) {
    // No arguments give an empty string, which fits only overloads without parameters.
    std::string kinds(count, ' ');
    for (std::size_t i = 0; i < count; ++i) kinds[i] = ArgKind(args[i]);
    return kinds;
}

// The overload a call runs: the first that fits its shape whose object
// parameters accept the objects given.
const MethodInfo& Choose(JNIEnv* env, JavaClass::Data& c, std::string_view name, bool isStatic,
                         const std::string& kinds, const JavaValue* args) {
    // With f(List) and f(String), an ArrayList argument gives a shape that fits both, and
    // IsInstanceOf turns f(String) down. The returned reference stays valid after the loop because
    // the cached list keeps the overload alive.
    for (const auto& m : Shape(env, c, name, isStatic, kinds)) {
        bool accepts = true;
        for (std::size_t i = 0; accepts && i < kinds.size(); ++i)
            if (kinds[i] == 'L')
                accepts = env->IsInstanceOf(std::get<JavaObject>(args[i].value()).get(), m->params[i].cls);
        if (accepts) return *m;
    }
    NoSuchMethod(c, name, isStatic, kinds);
}

// The arguments as JNI values for the chosen overload; most calls fit the
// few kept in place. Strings and boxes made for them live as long as it.
class Arguments {
public:
    Arguments(JNIEnv* env, const MethodInfo& m, const JavaValue* args, std::size_t count) {
        // Eight arguments still use small_, and a ninth switches to large_. values_ must be set
        // before the loop writes through it.
        if (count > std::size(small_)) {
            large_.resize(count);
            values_ = large_.data();
        }
        for (std::size_t i = 0; i < count; ++i) values_[i] = ToJvalue(env, args[i], m.params[i], keep_);
    }
    // values_ may point into this very object, so a copied member would refer to the other
    // object's storage.
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    const jvalue* get() const { return values_; }

private:
    std::vector<LocalRef> keep_;
    jvalue small_[8];
    std::vector<jvalue> large_;
    jvalue* values_ = small_;
};

// The JNI call for each result type: static (`target` null) or not.
Raw CallMethod(JNIEnv* env, jclass cls, jobject target, const MethodInfo& m, const jvalue* a) {
    Raw r;
    r.type = m.ret;
    const jmethodID id = m.id;
    const bool st = target == nullptr;
    switch (r.type) {
        case 'V':
            st ? env->CallStaticVoidMethodA(cls, id, a) : env->CallVoidMethodA(target, id, a);
            break;
        case 'Z':
            r.v.z = st ? env->CallStaticBooleanMethodA(cls, id, a) : env->CallBooleanMethodA(target, id, a);
            break;
        case 'B':
            r.v.b = st ? env->CallStaticByteMethodA(cls, id, a) : env->CallByteMethodA(target, id, a);
            break;
        case 'C':
            r.v.c = st ? env->CallStaticCharMethodA(cls, id, a) : env->CallCharMethodA(target, id, a);
            break;
        case 'S':
            r.v.s = st ? env->CallStaticShortMethodA(cls, id, a) : env->CallShortMethodA(target, id, a);
            break;
        case 'I':
            r.v.i = st ? env->CallStaticIntMethodA(cls, id, a) : env->CallIntMethodA(target, id, a);
            break;
        case 'J':
            r.v.j = st ? env->CallStaticLongMethodA(cls, id, a) : env->CallLongMethodA(target, id, a);
            break;
        case 'F':
            r.v.f = st ? env->CallStaticFloatMethodA(cls, id, a) : env->CallFloatMethodA(target, id, a);
            break;
        case 'D':
            r.v.d = st ? env->CallStaticDoubleMethodA(cls, id, a) : env->CallDoubleMethodA(target, id, a);
            break;
        default:
            r.obj =
                LocalRef(env, st ? env->CallStaticObjectMethodA(cls, id, a) : env->CallObjectMethodA(target, id, a));
            break;
    }
    // After a Java exception the value in r means nothing, so the check comes before the result is
    // handed on.
    CheckFast(env);
    return r;
}

// Reports 'L' explicitly, because a constructor's MethodInfo carries 'V' and would otherwise make
// the new object unreadable through As.
Raw Construct(JNIEnv* env, jclass cls, const MethodInfo& m, const jvalue* a) {
    Raw r;
    r.type = 'L';
    r.obj = LocalRef(env, env->NewObjectA(cls, m.id, a));
    CheckFast(env);
    return r;
}

// A call by name: `target` null for a static method, `name` "<init>" for a
// constructor.
std::atomic<bool> g_anyInjectedFault{false};
// Guards g_injected. The atomic flag beside it only tells Invoke whether looking here is
// worthwhile, so calls skip this lock while no fault is set.
std::mutex g_injectedMutex;
auto& g_injected = *new std::map<std::string, std::string, std::less<>>();  // Java threads call in at exit

// Throws if a fault is set for this class and method, and returns quietly otherwise. The key is
// "class.method", with "<init>" for constructors. For instance calls the class is the object's
// runtime class, so an entry under a superclass name does not match.
[[gnu::noinline]] void InjectFault(const std::string& className, std::string_view method) {
    std::string key = className;
    key += '.';
    key += method;
    std::string exception;
    {
        std::lock_guard lock(g_injectedMutex);
        const auto it = g_injected.find(key);
        if (it == g_injected.end()) return;
        // Copied so that the lock can be released before the message is built and thrown.
        exception = it->second;
    }
    throw JavaException(exception + ": simulated by the device profile (" + key + ")", exception);
}

// The one path for static calls, instance calls and constructors. The kinds pick an overload, the
// arguments are converted for that overload, and the JNI call follows. Both target and args are
// borrowed and must last until it returns.
Raw Invoke(JNIEnv* env, JavaClass::Data& c, jobject target, std::string_view name, const JavaValue* args,
           std::size_t count) {
    // Relaxed order is enough because the flag protects no data: the map is read under its own
    // mutex. A call racing with SetInjectedFaults may act on either the old or the new setting.
    if (g_anyInjectedFault.load(std::memory_order_relaxed)) [[unlikely]]
        InjectFault(c.name, name);
    const bool constructor = name == "<init>";
    // A constructor also arrives with a null target, so the null alone does not mean static.
    const bool isStatic = target == nullptr && !constructor;
    const std::string kinds = KindsOf(args, count);
    const MethodInfo& chosen = Choose(env, c, name, isStatic, kinds, args);
    // Must stay a named local: it owns the strings and boxes that the JNI values refer to, and
    // they are needed until the call has returned.
    const Arguments jargs(env, chosen, args, count);
    return constructor ? Construct(env, c.cls, chosen, jargs.get())
                       : CallMethod(env, c.cls, target, chosen, jargs.get());
}

// Finds a public field, inherited ones included, and caches its id and type under the name alone.
// The result is a copy, so the caller uses it after the lock is gone.
FieldInfo Field(JNIEnv* env, JavaClass::Data& c, std::string_view name, bool isStatic) {
    const std::string n(name);
    std::lock_guard lock(c.mutex);
    auto it = c.fields.find(n);
    if (it == c.fields.end()) {
        const auto& k = K(env);
        auto jname = detail::NewString(env, name);
        LocalRef f(env, env->CallObjectMethod(c.cls, k.getField, jname.get()));
        // getField reports a missing field by throwing, so this check has to come before f is
        // used.
        CheckFast(env);
        FieldInfo info;
        info.id = env->FromReflectedField(f.get());
        const jint mods = env->CallIntMethod(f.get(), k.fieldModifiers);
        CheckFast(env);
        info.isStatic = (mods & 0x0008) != 0;
        LocalRef t(env, env->CallObjectMethod(f.get(), k.fieldType));
        CheckFast(env);
        info.type = PrimitiveKind(ClassNameOf(env, t.as<jclass>()));
        it = c.fields.emplace(n, info).first;
    }
    // Tested on each use, not only on the first, because the cache records what the field is and
    // not how it was asked for. Using a static field's id with an instance getter, or the reverse,
    // would be invalid in JNI.
    if (it->second.isStatic != isStatic)
        throw JavaException(
            "java.lang.NoSuchFieldError: " + n + " of " + c.name + " is " + (isStatic ? "not static" : "static"),
            "java.lang.NoSuchFieldError");
    return it->second;
}

// A null target means a static field. The value is read exactly as declared, and any conversion to
// the C++ type is left to As.
Raw ReadField(JNIEnv* env, JavaClass::Data& c, jobject target, std::string_view name) {
    const FieldInfo f = Field(env, c, name, target == nullptr);
    Raw r;
    r.type = f.type;
    if (!target) {
        switch (f.type) {
            case 'Z':
                r.v.z = env->GetStaticBooleanField(c.cls, f.id);
                break;
            case 'B':
                r.v.b = env->GetStaticByteField(c.cls, f.id);
                break;
            case 'C':
                r.v.c = env->GetStaticCharField(c.cls, f.id);
                break;
            case 'S':
                r.v.s = env->GetStaticShortField(c.cls, f.id);
                break;
            case 'I':
                r.v.i = env->GetStaticIntField(c.cls, f.id);
                break;
            case 'J':
                r.v.j = env->GetStaticLongField(c.cls, f.id);
                break;
            case 'F':
                r.v.f = env->GetStaticFloatField(c.cls, f.id);
                break;
            case 'D':
                r.v.d = env->GetStaticDoubleField(c.cls, f.id);
                break;
            default:
                r.obj = LocalRef(env, env->GetStaticObjectField(c.cls, f.id));
                break;
        }
    } else {
        switch (f.type) {
            case 'Z':
                r.v.z = env->GetBooleanField(target, f.id);
                break;
            case 'B':
                r.v.b = env->GetByteField(target, f.id);
                break;
            case 'C':
                r.v.c = env->GetCharField(target, f.id);
                break;
            case 'S':
                r.v.s = env->GetShortField(target, f.id);
                break;
            case 'I':
                r.v.i = env->GetIntField(target, f.id);
                break;
            case 'J':
                r.v.j = env->GetLongField(target, f.id);
                break;
            case 'F':
                r.v.f = env->GetFloatField(target, f.id);
                break;
            case 'D':
                r.v.d = env->GetDoubleField(target, f.id);
                break;
            default:
                r.obj = LocalRef(env, env->GetObjectField(target, f.id));
                break;
        }
    }
    CheckFast(env);
    return r;
}

// Shows a primitive result by its kind letter, so reading a long as an int mentions J.
[[noreturn]] void WrongKind(const Raw& r, const char* wanted) {
    throw std::runtime_error(std::string("interop: the Java result (") +
                             (r.type == 'L' ? "an object" : std::string(1, r.type)) + ") cannot be read as " + wanted);
}

// Reads a Raw result as R.
template <typename R>
R As(JNIEnv* env, Raw& r);

// Accepts a result of any type and drops it, so a Java method that returns something can still be
// called for its effect.
template <>
void As<void>(JNIEnv*, Raw&) {}

// Shared by the numeric readers. Primitives are cast directly, and an object is unboxed first, so
// a method declared to return Object can yield a number. Callers that must refuse certain
// primitive kinds do so beforehand.
template <typename N>
N Number(JNIEnv* env, Raw& r, const char* wanted) {
    switch (r.type) {
        case 'Z':
            return static_cast<N>(r.v.z);
        case 'B':
            return static_cast<N>(r.v.b);
        case 'C':
            return static_cast<N>(r.v.c);
        case 'S':
            return static_cast<N>(r.v.s);
        case 'I':
            return static_cast<N>(r.v.i);
        case 'J':
            return static_cast<N>(r.v.j);
        case 'F':
            return static_cast<N>(r.v.f);
        case 'D':
            return static_cast<N>(r.v.d);
        case 'L': {
            // A boxed number (from a method declared to return an object).
            if (!r.obj)
                throw std::runtime_error(std::string("interop: a null Java result cannot be read as ") + wanted);
            JavaValue v = detail::Unbox(env, r.obj.get());
            return std::visit(
                [&](const auto& x) -> N {
                    using X = std::decay_t<decltype(x)>;
                    // The constexpr test keeps the cast from being compiled for alternatives such
                    // as strings and objects, which are refused at run time instead.
                    if constexpr (std::is_arithmetic_v<X>) return static_cast<N>(x);
                    else WrongKind(r, wanted);
                },
                v.value());
        }
    }
    // Reached for 'V', when a value is asked of a method that returns nothing.
    WrongKind(r, wanted);
}

template <>
bool As<bool>(JNIEnv* env, Raw& r) {
    // A primitive number is refused instead of being treated as true when it is not zero.
    if (r.type != 'Z' && r.type != 'L') WrongKind(r, "a bool");
    return Number<int>(env, r, "a bool") != 0;
}
template <>
std::int32_t As<std::int32_t>(JNIEnv* env, Raw& r) {
    // Boolean, byte, char and short pass because each fits in 32 bits; a char arrives as its code
    // unit, so 'A' reads as 65.
    if (r.type == 'J' || r.type == 'F' || r.type == 'D') WrongKind(r, "an int");
    return Number<std::int32_t>(env, r, "an int");
}
template <>
std::int64_t As<std::int64_t>(JNIEnv* env, Raw& r) {
    return Number<std::int64_t>(env, r, "a long");
}
template <>
float As<float>(JNIEnv* env, Raw& r) {
    return Number<float>(env, r, "a float");
}
template <>
double As<double>(JNIEnv* env, Raw& r) {
    return Number<double>(env, r, "a double");
}

template <>
std::optional<std::string> As<std::optional<std::string>>(JNIEnv* env, Raw& r) {
    if (r.type != 'L') WrongKind(r, "a text");
    // A Java null stays distinct from an empty string here. The plain std::string reader below
    // turns it into an empty string, so use the optional form where the difference matters.
    if (!r.obj) return std::nullopt;
    return detail::TextOf(env, r.obj.get());
}
template <>
std::string As<std::string>(JNIEnv* env, Raw& r) {
    return As<std::optional<std::string>>(env, r).value_or(std::string());
}
template <>
JavaObject As<JavaObject>(JNIEnv*, Raw& r) {
    if (r.type != 'L') WrongKind(r, "an object");
    // The new JavaObject takes its own global reference, so it outlives r and its local one. A
    // null result becomes a null JavaObject.
    return JavaObject(r.obj.get());
}
template <>
std::optional<std::vector<std::uint8_t>> As<std::optional<std::vector<std::uint8_t>>>(JNIEnv* env, Raw& r) {
    if (r.type != 'L') WrongKind(r, "a byte array");
    // A null array gives nullopt, while an array of length zero gives an empty vector.
    if (!r.obj) return std::nullopt;
    auto array = r.obj.as<jbyteArray>();
    const jsize n = env->GetArrayLength(array);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(bytes.data()));
    CheckFast(env);
    return bytes;
}
template <>
std::vector<JavaObject> As<std::vector<JavaObject>>(JNIEnv* env, Raw& r) {
    if (r.type != 'L') WrongKind(r, "an object array");
    std::vector<JavaObject> out;
    // Unlike the byte array reader, this one gives an empty vector for a null array. Null elements
    // are kept as null JavaObjects, so positions still match the Java array.
    if (!r.obj) return out;
    auto array = r.obj.as<jobjectArray>();
    const jsize n = env->GetArrayLength(array);
    for (jsize i = 0; i < n; ++i) {
        LocalRef e(env, env->GetObjectArrayElement(array, i));
        CheckFast(env);
        out.emplace_back(e.get());
    }
    return out;
}

// Works from the object's runtime class, not the type some Java method declared, so overloads
// added by a subclass are found. obj must not be null, which the callers check first.
std::shared_ptr<JavaClass::Data> DataOfObject(JNIEnv* env, jobject obj) {
    LocalRef cls(env, env->GetObjectClass(obj));
    return ClassData(env, ClassNameOf(env, cls.as<jclass>()), cls.as<jclass>());
}

}  // namespace

// ---- JavaObject -----------------------------------------------------------

JavaObject::JavaObject(jobject object) {
    // Leaves ref_ empty, which is how a null object is represented, and does so without needing a
    // VM.
    if (!object) return;
    JNIEnv* env = Vm::Env();
    // Takes a new reference and leaves the caller's alone, so the caller still owns and releases
    // its own.
    jobject global = env->NewGlobalRef(object);
    if (!global) throw std::runtime_error("interop: out of global references");
    // Copies of this JavaObject share one global reference, and DeleteGlobal runs when the last
    // copy goes, on whichever thread that happens.
    ref_ = std::shared_ptr<_jobject>(global, &DeleteGlobal);
}

JavaObject JavaObject::New(std::string_view className, std::initializer_list<JavaValue> args) {
    return New(className, std::vector<JavaValue>(args));
}

JavaObject JavaObject::New(std::string_view className, const std::vector<JavaValue>& args) {
    JNIEnv* env = Vm::Env();
    auto data = ClassData(env, className);
    // The result holds only a local reference, so it is turned into a JavaObject while r is still
    // alive.
    Raw r = Invoke(env, *data, nullptr, "<init>", args.data(), args.size());
    return JavaObject(r.obj.get());
}

template <typename R>
R JavaObject::Call(std::string_view method, std::initializer_list<JavaValue> args) const {
    JNIEnv* env = Vm::Env();
    // Checked before DataOfObject, because JNI cannot give the class of a null reference. The
    // caller sees the exception Java itself would raise.
    if (!ref_)
        throw JavaException("java.lang.NullPointerException: " + std::string(method) + " called on null",
                            "java.lang.NullPointerException");
    auto data = DataOfObject(env, ref_.get());
    // An initializer_list is contiguous, so begin() serves as the plain array pointer Invoke
    // expects.
    Raw r = Invoke(env, *data, ref_.get(), method, args.begin(), args.size());
    return As<R>(env, r);
}

template <typename R>
R JavaObject::Call(std::string_view method, const std::vector<JavaValue>& args) const {
    JNIEnv* env = Vm::Env();
    if (!ref_)
        throw JavaException("java.lang.NullPointerException: " + std::string(method) + " called on null",
                            "java.lang.NullPointerException");
    auto data = DataOfObject(env, ref_.get());
    Raw r = Invoke(env, *data, ref_.get(), method, args.data(), args.size());
    return As<R>(env, r);
}

template <typename R>
R JavaObject::Get(std::string_view field) const {
    JNIEnv* env = Vm::Env();
    if (!ref_)
        throw JavaException("java.lang.NullPointerException: field " + std::string(field) + " read on null",
                            "java.lang.NullPointerException");
    auto data = DataOfObject(env, ref_.get());
    Raw r = ReadField(env, *data, ref_.get(), field);
    return As<R>(env, r);
}

// Gives the runtime class's dotted name, or an empty string for a null object.
std::string JavaObject::ClassName() const {
    if (!ref_) return {};
    JNIEnv* env = Vm::Env();
    return DataOfObject(env, ref_.get())->name;
}

bool JavaObject::SameObject(const JavaObject& other) const {
    // Two nulls count as the same object, and a null never equals a live one.
    if (isNull() || other.isNull()) return isNull() == other.isNull();
    // Compares identity, not equals(). Two global references to one object are usually different
    // handles, so comparing the pointers would not do.
    return Vm::Env()->IsSameObject(get(), other.get()) != JNI_FALSE;
}

// A null proxy leaves the variant at its first alternative, the same null that ArgKind reports as
// 'N'.
JavaValue::JavaValue(const std::shared_ptr<JavaProxy>& proxy) {
    if (proxy) v_ = proxy->javaObject();
}

// Null has two forms: the variant's empty alternative and a JavaObject that holds no reference.
bool JavaValue::isNull() const { return v_.index() == 0 || (v_.index() == 7 && std::get<JavaObject>(v_).isNull()); }

// Replaces the whole set rather than adding to it, so an empty list turns the faults off. Keys
// have the "class.method" form that InjectFault builds. If a key occurs twice, the later entry
// wins.
void SetInjectedFaults(std::vector<std::pair<std::string, std::string>> faults) {
    std::lock_guard lock(g_injectedMutex);
    g_injected.clear();
    for (auto& [key, exception] : faults) g_injected.insert_or_assign(std::move(key), std::move(exception));
    // Stored while the lock is held, so that two overlapping calls cannot leave the flag at odds
    // with the map.
    g_anyInjectedFault.store(!g_injected.empty(), std::memory_order_relaxed);
}

// ---- JavaClass ------------------------------------------------------------

JavaClass::JavaClass(std::string_view name) : data_(ClassData(Vm::Env(), name)) {}

const std::string& JavaClass::name() const { return data_->name; }
// The class cache owns this global reference, so callers must not delete it.
jclass JavaClass::get() const { return data_->cls; }

template <typename R>
R JavaClass::CallStatic(std::string_view method, std::initializer_list<JavaValue> args) const {
    JNIEnv* env = Vm::Env();
    // The null target makes Invoke look among static methods only, so an instance method of the
    // same name is not found.
    Raw r = Invoke(env, *data_, nullptr, method, args.begin(), args.size());
    return As<R>(env, r);
}

template <typename R>
R JavaClass::CallStatic(std::string_view method, const std::vector<JavaValue>& args) const {
    JNIEnv* env = Vm::Env();
    Raw r = Invoke(env, *data_, nullptr, method, args.data(), args.size());
    return As<R>(env, r);
}

template <typename R>
R JavaClass::GetStatic(std::string_view field) const {
    JNIEnv* env = Vm::Env();
    Raw r = ReadField(env, *data_, nullptr, field);
    return As<R>(env, r);
}

// The templates above are defined in a source file, so other files can link only against the types
// instantiated here. A new result type needs an As specialization and a line in the lists below.
#define VIRELUNE_INTEROP_RESULT(R)                                                                 \
    template R JavaObject::Call<R>(std::string_view, std::initializer_list<JavaValue>) const;      \
    template R JavaObject::Call<R>(std::string_view, const std::vector<JavaValue>&) const;         \
    template R JavaClass::CallStatic<R>(std::string_view, std::initializer_list<JavaValue>) const; \
    template R JavaClass::CallStatic<R>(std::string_view, const std::vector<JavaValue>&) const;
// Kept apart from the call macro because void is a valid result of a call but not of a field read.
#define VIRELUNE_INTEROP_READ(R)                           \
    template R JavaObject::Get<R>(std::string_view) const; \
    template R JavaClass::GetStatic<R>(std::string_view) const;

VIRELUNE_INTEROP_RESULT(void)
VIRELUNE_INTEROP_RESULT(bool)
VIRELUNE_INTEROP_RESULT(std::int32_t)
VIRELUNE_INTEROP_RESULT(std::int64_t)
VIRELUNE_INTEROP_RESULT(float)
VIRELUNE_INTEROP_RESULT(double)
VIRELUNE_INTEROP_RESULT(std::string)
VIRELUNE_INTEROP_RESULT(std::optional<std::string>)
VIRELUNE_INTEROP_RESULT(JavaObject)
VIRELUNE_INTEROP_RESULT(std::optional<std::vector<std::uint8_t>>)
VIRELUNE_INTEROP_RESULT(std::vector<JavaObject>)
VIRELUNE_INTEROP_READ(bool)
VIRELUNE_INTEROP_READ(std::int32_t)
VIRELUNE_INTEROP_READ(std::int64_t)
VIRELUNE_INTEROP_READ(float)
VIRELUNE_INTEROP_READ(double)
VIRELUNE_INTEROP_READ(std::string)
VIRELUNE_INTEROP_READ(std::optional<std::string>)
VIRELUNE_INTEROP_READ(JavaObject)
VIRELUNE_INTEROP_READ(std::optional<std::vector<std::uint8_t>>)
VIRELUNE_INTEROP_READ(std::vector<JavaObject>)

}  // namespace interop
