/*
 * Holds one process-wide record of how a run went, kept in a function-local static that the static
 * methods read and write without a lock.
 */
#include "script/run_report.h"

namespace script {

namespace {
struct State {
    std::optional<std::string> stageFailure;
    std::string why;
    std::int64_t scriptErrors = 0;
    bool strict = false;
};
State& Shared() {
    static State state;
    return state;
}
}  // namespace

void RunReport::Reset() {
    // Strictness is a setting, not a result, so it outlives the wipe: strict with 5 errors becomes
    // strict with 0.
    const bool strict = Shared().strict;
    Shared() = State{};
    Shared().strict = strict;
}

void RunReport::StageFailedToStart(const std::string& stage, const std::string& why) {
    // Later failures change neither field, so stage and reason describe the same failure.
    if (Shared().stageFailure) return;
    Shared().stageFailure = stage;
    Shared().why = why;
}

std::string RunReport::stageFailureWhy() { return Shared().why; }

std::optional<std::string> RunReport::stageFailure() { return Shared().stageFailure; }

void RunReport::CountScriptError() { ++Shared().scriptErrors; }

std::int64_t RunReport::scriptErrors() { return Shared().scriptErrors; }

void RunReport::SetStrict(bool strict) { Shared().strict = strict; }

bool RunReport::strict() { return Shared().strict; }

}  // namespace script
