// How the script stages report a failure they caught (a script error, a
// missing script function): one error entry in the engine's own wording for
// exceptions out of hooks and tasks, with the script's traceback folded into
// the same line, since every log entry is one console line.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// "<message> [stack traceback: <frame>; <frame>; ...]", or the bare message
// when the failure carries no traceback.
std::string DescribeScriptFailure(const std::exception& error);

// Logs "Exception in <hook> of \"<who>\": " + DescribeScriptFailure(error).
void LogScriptFailure(std::string_view hook, std::string_view who, const std::exception& error);
