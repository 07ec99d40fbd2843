// A VM started early, on a thread of its own: the first use on another
// thread finds it running with the configured options and calls Java from
// that thread; the warm-up runs once, off the caller's thread. One VM per
// process, so this suite has a program of its own.
#include "interop/java_object.h"
#include "interop/jvm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(EarlyStart, TheFirstUseFindsTheVmStartedElsewhereWithItsOptions) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot watch the Java VM";
#endif
    interop::VmOptions options;
    options.classPath = {VIRELUNE_BINARY_DIR "/java/virelune-interop.jar",
                         VIRELUNE_BINARY_DIR "/java/virelune-device.jar"};
    options.checkJni = true;
    options.extra = {"-Dvirelune.early=yes"};
    interop::Vm::Configure(options);

    std::atomic<int> warmUps{0};
    std::thread::id warmedOn;
    const auto caller = std::this_thread::get_id();
    interop::Vm::StartEarly([&] {
        warmedOn = std::this_thread::get_id();
        // The warm-up calls Java like any other thread.
        interop::JavaClass("java.lang.System").CallStatic<std::string>("getProperty", {"java.version"});
        ++warmUps;
    });
    interop::Vm::StartEarly([&] { ++warmUps; });  // begun already: nothing more

    // Started without this thread touching Java.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!interop::Vm::Started() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(interop::Vm::Started());

    // The first use waits for the warm-up, and then calls from this thread.
    interop::JavaClass system("java.lang.System");
    EXPECT_EQ(warmUps.load(), 1);
    EXPECT_NE(warmedOn, caller);
    EXPECT_EQ(system.CallStatic<std::string>("getProperty", {"virelune.early"}), "yes");
    interop::JavaObject thread =
        interop::JavaClass("java.lang.Thread").CallStatic<interop::JavaObject>("currentThread");
    EXPECT_TRUE(thread.Call<bool>("isAlive"));

    const auto started = interop::Vm::StartOptions();
    EXPECT_NE(std::find(started.begin(), started.end(), "-Xcheck:jni"), started.end());
    EXPECT_THROW(interop::Vm::Configure({}), std::logic_error);
    for (const auto& line : interop::Vm::Warnings()) ADD_FAILURE() << "the Java VM warned: " << line;
}

}  // namespace
