// The interop suites run the VM with its JNI checking on and the test jar on
// the class path; a test fails on any warning the VM printed while it ran.
#pragma once

#include "interop/jvm.h"

#include <gtest/gtest.h>

#include <string>

namespace support {

inline void StartCheckedVm() {
    interop::VmOptions options;
    options.classPath = {VIRELUNE_BINARY_DIR "/java/virelune-interop.jar",
                         VIRELUNE_BINARY_DIR "/java/virelune-device.jar",
                         VIRELUNE_BINARY_DIR "/java-tests/virelune-interop-tests.jar"};
    options.checkJni = true;
    interop::Vm::Configure(options);
    interop::Vm::Env();
}

class CheckedVm : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "ThreadSanitizer cannot watch the Java VM";
#endif
        StartCheckedVm();
        interop::Vm::ClearWarnings();
    }
    void TearDown() override {
        for (const auto& line : interop::Vm::Warnings()) ADD_FAILURE() << "the Java VM warned: " << line;
    }
};

}  // namespace support
