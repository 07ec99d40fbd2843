// A VM whose application classes lack the interop's own Java half: what
// needs it fails with a Java error naming the class, at once and every time,
// and everything else goes on working. (A failure while the interop's cached
// classes were being found used to wait for itself for ever.) One VM per
// process, so this suite has a program of its own.
#include "interop/java_object.h"
#include "interop/java_proxy.h"
#include "interop/jvm.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace std::chrono_literals;

TEST(MissingClass, IsNamedAndNeverWaitedFor) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot watch the Java VM";
#endif
    interop::VmOptions options;
    options.classPath = {VIRELUNE_BINARY_DIR "/java/virelune-device.jar"};
    options.checkJni = true;
    interop::Vm::Configure(options);
    // Bounded, so a hang fails the test instead of stalling the suite.
    auto attempt = std::async(std::launch::async, [] {
        std::string texts;
        for (int i = 0; i < 2; ++i) {
            try {
                interop::JavaRunnable::Make([] {})->javaObject();
            } catch (const interop::JavaException& e) {
                texts += std::string(e.what()) + "\n";
            }
        }
        // Calls that need no proxy still work.
        texts += interop::JavaClass("java.lang.Integer").CallStatic<std::string>("toString", {42});
        return texts;
    });
    ASSERT_EQ(attempt.wait_for(60s), std::future_status::ready) << "the interop waited for itself";
    EXPECT_EQ(attempt.get(),
              "java.lang.NoClassDefFoundError: org/virelune/interop/NativeProxy\n"
              "java.lang.NoClassDefFoundError: org/virelune/interop/NativeProxy\n"
              "42");
    for (const auto& line : interop::Vm::Warnings()) ADD_FAILURE() << "the Java VM warned: " << line;
}

}  // namespace
