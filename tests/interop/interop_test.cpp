// Java interop against a real VM with JNI checking on: calls by name with
// overloads, fields, results of every kind, Java exceptions, local
// references in long loops, and proxies called by Java threads.
#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "interop/jvm.h"

#include "interop_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

using interop::JavaClass;
using interop::JavaException;
using interop::JavaObject;
using interop::JavaValue;

constexpr const char* kSample = "org.virelune.interoptest.Sample";

class Interop : public support::CheckedVm {};

TEST_F(Interop, OverloadsAreChosenByTheArgumentsGiven) {
    JavaClass sample(kSample);
    EXPECT_EQ(sample.CallStatic<int>("add", {2, 3}), 5);
    EXPECT_EQ(sample.CallStatic<std::int64_t>("add", {std::int64_t{2}, std::int64_t{3}}), 1005);
    EXPECT_DOUBLE_EQ(sample.CallStatic<double>("half", {3}), 1.5);  // an int widens to double
    EXPECT_FALSE(sample.CallStatic<bool>("not", {true}));

    struct Case {
        JavaValue arg;
        const char* expected;
    };
    const Case cases[] = {
        {"text", "string"},
        {7, "int"},
        {false, "boolean"},
        {1.5f, "float"},
        {JavaObject::New("java.lang.StringBuilder", {"sb"}), "chars"},
        {JavaObject::New("java.util.ArrayList"), "object ArrayList"},
    };
    for (const auto& c : cases) EXPECT_EQ(sample.CallStatic<std::string>("kind", {c.arg}), c.expected);
}

// Java's own choice among overloads: the most specific that applies,
// boxing only when nothing applies without it.
TEST_F(Interop, OverloadsFollowJavasMostSpecificRule) {
    JavaClass sample(kSample);
    const JavaObject activity = JavaObject::New(std::string(kSample) + "$Activity");
    const JavaObject context = JavaObject::New(std::string(kSample) + "$Context");
    struct Case {
        const char* method;
        std::vector<JavaValue> args;
        const char* expected;
    };
    const Case cases[] = {
        {"open", {activity}, "activity"}, {"shut", {activity}, "activity"},        {"open", {context}, "context"},
        {"shut", {context}, "context"},   {"open", {nullptr}, "activity"},         {"shut", {nullptr}, "activity"},
        {"widen", {1, 2}, "int"},         {"widen", {std::int64_t{1}, 2}, "long"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sample.CallStatic<std::string>(c.method, c.args), c.expected)
            << c.method << " with " << c.args.size() << " arguments, the first of kind " << c.args[0].value().index();
}

TEST_F(Interop, TextKeepsEveryCharacterBothWays) {
    JavaClass sample(kSample);
    const std::string label = "caf\xC3\xA9 \xE6\xB8\xB8\xE6\x88\x8F \xF0\x9F\x98\x80";
    EXPECT_EQ(sample.GetStatic<std::string>("label"), label);
    EXPECT_EQ(sample.CallStatic<std::string>("echo", {label}), label);
    EXPECT_EQ(sample.CallStatic<std::string>("echo", {std::string("a\0b", 3)}), std::string("a\0b", 3));
    EXPECT_EQ(sample.GetStatic<std::optional<std::string>>("nothing"), std::nullopt);
    EXPECT_EQ(sample.CallStatic<std::optional<std::string>>("echo", {nullptr}), std::nullopt);
}

TEST_F(Interop, ObjectsFieldsAndResultKinds) {
    JavaClass sample(kSample);
    EXPECT_EQ(sample.GetStatic<int>("counter"), 7);

    JavaObject named = JavaObject::New(kSample, {"x"});
    JavaObject numbered = JavaObject::New(kSample, {40});
    EXPECT_EQ(named.Get<std::string>("name"), "x");
    EXPECT_EQ(named.Call<std::string>("getName"), "x");
    EXPECT_EQ(numbered.Get<int>("n"), 40);
    EXPECT_EQ(numbered.Call<int>("plus", {2}), 42);
    EXPECT_EQ(named.ClassName(), kSample);

    EXPECT_EQ(named.Call<std::optional<std::vector<std::uint8_t>>>("bytes"), (std::vector<std::uint8_t>{1, 2, 0xff}));
    auto pair = named.Call<std::vector<JavaObject>>("pair");
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[1].Get<std::string>("name"), "b");
    // A CharSequence read as text is its toString(); a boxed Integer reads as an int.
    EXPECT_EQ(sample.CallStatic<std::string>("chars"), "built");
    EXPECT_EQ(sample.CallStatic<int>("boxed"), 41);
    EXPECT_TRUE(sample.CallStatic<JavaObject>("none").isNull());
    // An object handle passes its object.
    EXPECT_EQ(JavaClass("java.lang.String").CallStatic<std::string>("valueOf", {JavaValue(named)}).rfind(kSample, 0),
              0u);
}

TEST_F(Interop, JavaFailuresBecomeExceptionsWithTheJavaText) {
    JavaClass sample(kSample);
    try {
        sample.CallStatic("fail", {"boom"});
        FAIL() << "no exception";
    } catch (const JavaException& e) {
        EXPECT_STREQ(e.what(), "java.lang.IllegalStateException: boom");
        EXPECT_EQ(e.javaClass(), "java.lang.IllegalStateException");
    }
    EXPECT_THROW(sample.CallStatic("noSuchMethod"), JavaException);
    EXPECT_THROW(sample.CallStatic<int>("add", {"two", "three"}), JavaException);
    EXPECT_THROW(sample.GetStatic<int>("noSuchField"), JavaException);
    try {
        JavaClass missing("org.virelune.interoptest.Missing");
        FAIL() << "no exception";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.javaClass(), "java.lang.NoClassDefFoundError");
    }
    // Reading an int result as text is refused, not guessed.
    EXPECT_THROW(sample.CallStatic<std::string>("add", {1, 2}), std::runtime_error);
    // The VM is fine afterwards.
    EXPECT_EQ(sample.CallStatic<int>("add", {1, 2}), 3);
}

// A loop over a long Java list leaves the local reference table as it found
// it. It runs inside a native method called from Java, whose frame holds 32
// local references before the checked VM warns (the next test shows that).
TEST_F(Interop, LongLoopsLeaveNoLocalReferences) {
    std::size_t total = 0;
    int n = 0;
    long before = 0, after = 0;
    auto loop = interop::JavaRunnable::Make([&] {
        before = interop::LiveLocalRefs();
        JavaObject list = JavaClass(kSample).CallStatic<JavaObject>("many", {10000});
        n = list.Call<int>("size");
        for (int i = 0; i < n; ++i) total += list.Call<JavaObject>("get", {i}).Get<std::string>("name").size();
        after = interop::LiveLocalRefs();
    });
    EXPECT_EQ(JavaClass(kSample).CallStatic<std::string>("runCatching", {loop}), "ok");
    EXPECT_EQ(n, 10000);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(after, before);
}

// The measure the loop tests rely on: inside a native method (the Java
// thread's frame has room for 16 local references), creating more than that
// makes the checked VM warn.
TEST_F(Interop, TheCheckedVmReportsAFrameThatOutgrowsItsCapacity) {
    auto leaks = interop::JavaRunnable::Make([] {
        JNIEnv* env = interop::Vm::Env();
        for (int i = 0; i < 40; ++i) env->NewStringUTF("leak");
    });
    JavaClass(kSample).CallStatic<std::string>("runCatching", {leaks});
    const auto warnings = interop::Vm::Warnings();
    interop::Vm::ClearWarnings();
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find("exceeds capacity"), std::string::npos) << warnings.front();
}

TEST_F(Interop, ProxiesAreCalledByNameFromManyJavaThreads) {
    std::mutex m;
    std::set<std::thread::id> threads;
    auto proxy = std::make_shared<interop::FunctionProxy>("org.virelune.interoptest.Sample$Callback");
    proxy->On("apply", [&](std::span<const JavaValue> args) -> JavaValue {
        {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
        }
        // A proxy may call Java again from the Java thread.
        const int len = JavaClass(kSample).CallStatic<int>("add", {static_cast<int>(args[1].text().size()), 0});
        return args[0].asInt() * 10 + len;
    });
    JavaClass sample(kSample);
    EXPECT_EQ(sample.CallStatic<int>("callOnce", {proxy, 2}), 24);
    // 0..7, each times ten plus the length of "thread".
    EXPECT_EQ(sample.CallStatic<int>("callFromThreads", {proxy, 8}), 280 + 8 * 6);
    EXPECT_EQ(threads.size(), 9u);
}

TEST_F(Interop, WhatANativeRunnableThrowsReachesJavaAsARuntimeException) {
    auto runs = interop::JavaRunnable::Make([] {});
    JavaClass sample(kSample);
    EXPECT_EQ(sample.CallStatic<std::string>("runCatching", {runs}), "ok");
    // Every character of the text arrives, those beyond the BMP included.
    for (std::string text : {"bad news", "bad \xF0\x9F\x98\x80 end \xE6\xB8\xB8", ""}) {
        auto throws = interop::JavaRunnable::Make([text] { throw std::runtime_error(text); });
        EXPECT_EQ(sample.CallStatic<std::string>("runCatching", {throws}), "java.lang.RuntimeException: " + text);
    }
    // A proxy of an interface that has no such method answers by failing in Java.
    auto empty = std::make_shared<interop::FunctionProxy>("java.lang.Runnable");
    EXPECT_EQ(sample.CallStatic<std::string>("runCatching", {empty}).rfind("java.lang.RuntimeException: no handler", 0),
              0u);
}

TEST_F(Interop, AJavaExceptionTextArrivesWhole) {
    const std::string text = "bad \xF0\x9F\x98\x80 end \xE6\xB8\xB8";
    try {
        JavaClass(kSample).CallStatic("fail", {text});
        FAIL() << "no exception";
    } catch (const JavaException& e) {
        EXPECT_EQ(e.what(), "java.lang.IllegalStateException: " + text);
    }
}

// Java holds no cleaner for a proxy: the native side lets go of the objects
// whose Java half has been collected, and keeps those Java still reaches.
TEST_F(Interop, ProxiesJavaHasCollectedAreReleased) {
    JavaClass system("java.lang.System");
    system.CallStatic("gc");
    interop::JavaProxy::ReleaseCollected();
    const std::size_t before = interop::JavaProxy::LiveCount();
    JavaClass sample(kSample);
    auto kept = interop::JavaRunnable::Make([] {});
    JavaObject keptJava = kept->javaObject();
    for (int i = 0; i < 50; ++i) sample.CallStatic<std::string>("runCatching", {interop::JavaRunnable::Make([] {})});
    EXPECT_GE(interop::JavaProxy::LiveCount(), before + 1);
    system.CallStatic("gc");
    interop::JavaProxy::ReleaseCollected();
    EXPECT_EQ(interop::JavaProxy::LiveCount(), before + 1);
    EXPECT_EQ(sample.CallStatic<std::string>("runCatching", {JavaValue(keptJava)}), "ok");
}

// Each native thread is attached on its first call and detached by itself
// when it ends: the VM is left with the threads it had.
TEST_F(Interop, NativeThreadsAttachOnFirstUseAndDetachAtTheirEnd) {
    JavaClass threadClass("java.lang.Thread");
    auto javaThreads = [&] { return threadClass.CallStatic<JavaObject>("getAllStackTraces").Call<int>("size"); };
    const int before = javaThreads();
    std::atomic<int> sum{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            JavaClass sample(kSample);
            for (int i = 0; i < 200; ++i) sum += sample.CallStatic<int>("add", {t, i});
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(sum.load(), 200 * (0 + 1 + 2 + 3 + 4 + 5) + 6 * (199 * 200 / 2));
    EXPECT_EQ(javaThreads(), before);
}

// As on a phone, a thread attached from native code sees only the system's
// classes through plain FindClass; the app's (the companion library, the
// sign-in SDKs, the interop's own proxy class) are found through the app's
// class loader that the start handed over.
TEST_F(Interop, AppClassesAreFoundOnAThreadAttachedFromNativeCode) {
    std::string seen;
    std::thread([&] {
        JNIEnv* env = interop::Vm::Env();
        jclass plain = env->FindClass("com/quellor/FcmHelper");
        seen += plain ? "found " : "not found ";
        env->ExceptionClear();
        if (plain) env->DeleteLocalRef(plain);
        seen += JavaClass("com.quellor.FcmHelper").name() + " ";
        JavaObject options = JavaClass("com.google.android.gms.auth.api.signin.GoogleSignInOptions")
                                 .GetStatic<JavaObject>("DEFAULT_SIGN_IN");
        seen += options.ClassName() + " ";
        seen += JavaClass("com.huawei.hms.support.hwid.request.HuaweiIdAuthParams")
                    .GetStatic<JavaObject>("DEFAULT_AUTH_REQUEST_PARAM")
                    .ClassName() +
                " ";
        bool ran = false;
        auto runnable = interop::JavaRunnable::Make([&] { ran = true; });
        seen += JavaClass(kSample).CallStatic<std::string>("runCatching", {runnable});
        seen += ran ? " ran" : " did not run";
    }).join();
    EXPECT_EQ(seen,
              "not found com.quellor.FcmHelper com.google.android.gms.auth.api.signin.GoogleSignInOptions "
              "com.huawei.hms.support.hwid.request.HuaweiIdAuthParams ok ran");
}

}  // namespace
