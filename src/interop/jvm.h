// The Java VM the layer runs in, in one of two starts that then take the
// same path (Vm::OnLoad's): as on a phone, Java starts first and loads the
// layer as a shared library, whose JNI_OnLoad hands the VM over; or, the
// headless default, the VM is created through the invocation API on the first
// use of Java interop (or earlier, in the background, when a run asks for
// it), by the launcher (detail/vm_launcher.cpp). Either way the VM has
// options that keep it small and lasts for the life of the process (a
// process can host only one), and the application's classes (the interop's
// Java half, the device) live in a class loader of their own, never on the
// system class path. A native thread that calls Java is attached on first
// use and detached by itself when it ends; a thread Java started is Java's.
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
    // Jars and folders of the application's class loader. Empty: every .jar
    // in the "java" folder beside the running program.
    std::vector<std::string> classPath;
    // The VM's JNI checking (-Xcheck:jni). Also on when VIRELUNE_JNI_CHECK=1.
    bool checkJni = false;
    // Further VM options, after ours.
    std::vector<std::string> extra;
};

// What a start gives the VM: its options, ours and then the operator's
// (VIRELUNE_JNI_CHECK, VIRELUNE_JAVA_OPTIONS), and the jars of the
// application's class loader. Both starts use it.
struct VmStartPlan {
    std::vector<std::string> vmOptions;
    std::vector<std::string> appJars;
};
VmStartPlan PlanVmStart(const VmOptions& options);

class Vm {
public:
    // The layer's start in a VM that loaded it (JNI_OnLoad): keeps the VM,
    // the app's class loader (the loader of the code that loaded the
    // library) and registers the natives. Returns the JNI version for
    // JNI_OnLoad, JNI_ERR (with a line on standard error) when the layer's
    // Java half is missing.
    static jint OnLoad(JavaVM* vm);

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
    // With no `warmUp`, the host's (SetHostHooks) runs.
    static void StartEarly(std::function<void()> warmUp = {});

    // For a host where Java does not start first (the headless host, whose
    // device is simulated in Java): `prepare` runs at the start of every
    // Env() call, on any thread, while it is armed (SetHostHooks arms it,
    // DisarmPrepare ends it), never inside itself; what it throws reaches the
    // caller. `warmUp` is what StartEarly runs when given none. On a phone
    // neither is set, and Env() pays one relaxed load for them.
    static void SetHostHooks(std::function<void()> prepare, std::function<void()> warmUp);
    static void DisarmPrepare();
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
