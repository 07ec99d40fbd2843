// The embedded Java VM: started through the invocation API on the first use
// of Java interop (or earlier, in the background, when a run asks for it),
// with options that keep it small, and kept for the life of the process (a
// process can host only one VM). Every thread that calls Java
// is attached on first use and detached when it ends.
//
// What the VM prints (its warnings, -Xcheck:jni's reports) goes to standard
// error and is kept, so tests can fail on any warning.
#pragma once

#include <jni.h>

#include <functional>
#include <string>
#include <vector>

namespace interop {

struct VmOptions {
    // Jars and folders on the class path. Empty: every .jar in the "java"
    // folder beside the running program.
    std::vector<std::string> classPath;
    // The VM's JNI checking (-Xcheck:jni). Also on when VIRELUNE_JNI_CHECK=1.
    bool checkJni = false;
    // Further VM options, after ours.
    std::vector<std::string> extra;
};

class Vm {
public:
    // Sets the options for the start. Refused (std::logic_error) once the VM
    // runs with other options.
    static void Configure(VmOptions options);
    // The calling thread's JNI environment; starts the VM and attaches the
    // thread as needed. Throws std::runtime_error when the VM cannot start.
    static JNIEnv* Env();
    // Starts the VM on a thread of its own, with the options configured by
    // then, runs `warmUp` there once it runs, and returns at once, so that a
    // later first use finds the VM ready or waits only for the rest. That
    // first use reports a start that failed exactly as a start of its own:
    // what the VM printed, then the exception (and a later use tries again).
    // Does nothing once the VM runs or an early start was begun.
    static void StartEarly(std::function<void()> warmUp = {});
    static bool Started();
    static JavaVM* Raw();

    // Lines the VM printed that hold "WARNING" or "ERROR", oldest first.
    static std::vector<std::string> Warnings();
    static void ClearWarnings();

    // Seconds the start took (0 before it).
    static double StartSeconds();
    // The options the VM was started with (for the record in benchmarks).
    static std::vector<std::string> StartOptions();
};

}  // namespace interop
