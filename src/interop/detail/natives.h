// The native methods of the layer's Java half (org.virelune.interop).
#pragma once

#include <jni.h>

namespace interop::detail {

// Registers them once the VM runs (a missing class is left for the first
// proxy to report).
void RegisterNatives(JNIEnv* env);

}  // namespace interop::detail
