// What the script stages of a run report to the host that runs them: a stage
// that failed to start, and the script errors that reached the host. The
// `virelune run` command reads it for its closing line and exit status.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace script {

class RunReport {
public:
    RunReport() = delete;

    // Forgets everything (a new run).
    static void Reset();

    // The first stage that failed to start ("the main stage"), and why (the
    // error its stage logged).
    static void StageFailedToStart(const std::string& stage, const std::string& why);
    static std::optional<std::string> stageFailure();
    static std::string stageFailureWhy();

    // Script errors that reached the host (repeats included).
    static void CountScriptError();
    static std::int64_t scriptErrors();

    // --strict: script errors fail the run, and misspelt host members are
    // script errors instead of warnings.
    static void SetStrict(bool strict);
    static bool strict();
};

}  // namespace script
