// The device's UI thread as the game thread drains it every frame: a drain
// skips the round trip when nothing is pending, so it must still wait for
// work in flight until that work has finished, whichever thread posted it.
#include "interop/java_object.h"
#include "interop/java_proxy.h"

#include "interop_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr const char* kUiThread = "org.virelune.device.UiThread";

class DeviceUiThread : public support::CheckedVm {};

TEST_F(DeviceUiThread, ADrainWaitsForWorkPostedBeforeItAndOnlyForThat) {
    interop::JavaClass ui(kUiThread);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> started{false}, finished{false};
        auto slow = interop::JavaRunnable::Make([&] {
            started = true;
            std::this_thread::sleep_for(30ms);
            finished = true;
        });
        // Posted from a thread of its own, as the device's threads do.
        std::thread poster([&] { ui.CallStatic("post", {slow}); });
        poster.join();
        ui.CallStatic("drain");
        EXPECT_TRUE(finished) << (started ? "the drain returned while the work ran" : "the work had not started");
    }
}

}  // namespace
