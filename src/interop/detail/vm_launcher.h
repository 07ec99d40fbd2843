// The headless start's launcher: the one place that creates a Java VM
// (through the invocation API, from the JDK's library opened on first use)
// and the application's class loader in it. After it, the start takes the
// same path as one in a VM that loaded the layer (Vm::OnLoad's).
#pragma once

#include <jni.h>

#include <cstdarg>
#include <cstdio>

#include "interop/detail/jni_util.h"
#include "interop/jvm.h"

namespace interop::detail {

struct LaunchedVm {
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;  // of the calling thread, attached by the creation
    LocalRef appLoader;     // a java.net.URLClassLoader over the plan's jars
};

// What the VM prints goes to `print` (the VM's "vfprintf" hook). Throws
// std::runtime_error when the VM does not start, JavaException when the
// class loader cannot be made.
LaunchedVm LaunchVm(const VmStartPlan& plan, jint(JNICALL* print)(FILE*, const char*, va_list));

}  // namespace interop::detail
