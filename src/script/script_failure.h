// How the script stages report a failure they caught (a script error, a
// missing script function): one error entry naming the script event or
// callback that failed, with the script's traceback folded into the same
// line, since every log entry is one console line. The same error from the
// same place again and again (an Update failing every frame) is logged once;
// the repeats are counted and told when that place fails differently, and
// at FlushScriptErrorRepeats.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// "<message> [stack traceback: <frame>; <frame>; ...]", or the bare message
// when the failure carries no traceback.
std::string DescribeScriptFailure(const std::exception& error);

// Logs "Script error in <where>: " + DescribeScriptFailure(error), where
// `where` is what the host was running, as the script author knows it
// ("MainValue:Update", "hotfixManager:Update", "require 'LuaMain'").
// Counts the error for the run's report.
void ReportScriptError(std::string_view where, const std::exception& error);

// Logs the repeats counted and not told yet ("... repeated N more times").
void FlushScriptErrorRepeats();
