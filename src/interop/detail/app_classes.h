// The application's classes. On a phone they live in the app's own class
// loader, which JNI's FindClass sees only from code that loader loaded (and
// inside JNI_OnLoad); on a thread attached from native code it sees the
// system's classes alone. Both starts hand the layer that loader once, and
// every class is found through it, from any thread.
#pragma once

#include <jni.h>

#include <string_view>

#include "interop/detail/jni_util.h"

namespace interop::detail {

// Keeps a global reference to the app's class loader (once, at the start).
void SetAppClassLoader(JNIEnv* env, jobject loader);

// The class named ("android.app.Activity", '$' for nested classes), found
// through the app's class loader, which passes the JDK's own classes on to
// the system. A class that is not there throws JavaException with
// java.lang.NoClassDefFoundError, as FindClass would.
LocalRef FindAppClass(JNIEnv* env, std::string_view name);

}  // namespace interop::detail
