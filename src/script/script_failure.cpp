/*
 * Turns script exceptions into log text, with the Lua traceback folded onto one line, and keeps a
 * recurring error from filling the log. A report whose text equals the last one from the same
 * place only raises a counter; a different text is logged in full and remembered. Held counts come
 * out when that place fails differently or at the flush, so a flush must follow the last report or
 * they stay untold.
 */
#include "script/script_failure.h"

#include <fmt/format.h>

#include <map>

#include "engine/log.h"
#include "script/bridge/lua_error.h"
#include "script/run_report.h"

std::string DescribeScriptFailure(const std::exception& error) {
    const auto* lua = dynamic_cast<const script::LuaError*>(&error);
    std::string text = lua ? lua->message() : error.what();
    // A script's message may hold NUL bytes; the log line shows them.
    for (std::size_t at; (at = text.find('\0')) != std::string::npos;) text.replace(at, 1, "\\0");
    if (!lua || lua->traceback().empty()) return text;
    std::string folded;
    std::string_view rest = lua->traceback();
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line has no newline; npos + 1 would wrap to 0 and restart the text for ever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        if (line.empty()) continue;
        // "stack traceback:\n\ta\n\tb" folds to "stack traceback: a; b".
        if (!folded.empty()) folded += folded.back() == ':' ? " " : "; ";
        folded += line;
    }
    return text + " [" + folded + "]";
}

namespace {

struct LastError {
    std::string text;
    std::int64_t repeats = 0;  // not told yet
};

// Per place, its last error.
std::map<std::string, LastError, std::less<>>& LastErrors() {
    static std::map<std::string, LastError, std::less<>> errors;
    return errors;
}

void TellRepeats(const std::string& where, LastError& last) {
    if (last.repeats == 0) return;
    engine::LogError(fmt::format("Script error in {}: the error above repeated {} more time{}", where, last.repeats,
                                 last.repeats == 1 ? "" : "s"));
    last.repeats = 0;
}

}  // namespace

void ReportScriptError(std::string_view where, const std::exception& error) {
    if (engine::IsAlreadyLogged(error)) return;  // counted and logged where it happened
    script::RunReport::CountScriptError();
    std::string text = DescribeScriptFailure(error);
    auto& errors = LastErrors();
    auto it = errors.find(where);
    if (it == errors.end()) it = errors.emplace(std::string(where), LastError{}).first;
    LastError& last = it->second;
    if (last.text == text) {
        ++last.repeats;
        return;
    }
    // Must precede the new error's log line, since its wording points back to the old error.
    TellRepeats(it->first, last);
    engine::LogError("Script error in " + std::string(where) + ": " + text);
    last.text = std::move(text);
}

void FlushScriptErrorRepeats() {
    for (auto& [where, last] : LastErrors()) TellRepeats(where, last);
    // Forgetting the texts makes the same error log in full again next time.
    LastErrors().clear();
}
