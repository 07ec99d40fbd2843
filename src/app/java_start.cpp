#include "app/java_start.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/run_command.h"
#include "interop/jvm.h"

namespace fs = std::filesystem;

namespace app {

int StartInJava(const std::vector<std::string>& runArgs) {
    const fs::path dir = ProgramDir();
    const fs::path library = dir / "libvirelune.so";
    const fs::path process = dir / "java" / "process" / "virelune-process.jar";
    for (const auto& needed : {library, process})
        if (!fs::exists(needed)) {
            std::fprintf(stderr, "virelune run: --start java needs %s, which this build does not have\n",
                         needed.c_str());
            return kRunCouldNotStart;
        }
    const interop::VmStartPlan plan = interop::PlanVmStart({});
    std::vector<std::string> args = {VIRELUNE_JAVA_PROGRAM};
    // The same options as the headless start, but the class path: the
    // system's holds only the app process's own class.
    for (const auto& o : plan.vmOptions)
        if (o.rfind("-Djava.class.path=", 0) != 0) args.push_back(o);
    args.push_back("-Djava.library.path=" + dir.string());
    args.insert(args.end(), {"-cp", process.string(), "org.virelune.process.AppProcess"});
    std::string jars;
    for (const auto& jar : plan.appJars) jars += (jars.empty() ? "" : ":") + jar;
    args.insert(args.end(), {jars, "org.virelune.engine.GameLauncher"});
    args.insert(args.end(), runArgs.begin(), runArgs.end());

    // SIGINT and SIGTERM stay blocked across exec in every thread the VM
    // starts (-Xrs keeps it from taking them), so the run's watcher reads
    // them as in the headless start and turns them into the game's quit.
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &previous);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(argv[0], argv.data());
    const int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    std::fprintf(stderr, "virelune run: cannot start %s: %s\n", argv[0], std::strerror(error));
    return kRunCouldNotStart;
}

}  // namespace app
