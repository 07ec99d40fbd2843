#include "script/script_failure.h"

#include "engine/log.h"
#include "script/bridge/lua_error.h"

std::string DescribeScriptFailure(const std::exception& error) {
    std::string text = error.what();
    const auto* lua = dynamic_cast<const script::LuaError*>(&error);
    if (!lua || lua->traceback().empty()) return text;
    std::string folded;
    std::string_view rest = lua->traceback();
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        if (line.empty()) continue;
        if (!folded.empty()) folded += folded.back() == ':' ? " " : "; ";
        folded += line;
    }
    return text + " [" + folded + "]";
}

void LogScriptFailure(std::string_view hook, std::string_view who, const std::exception& error) {
    engine::LogError(std::string("Exception in ") + std::string(hook) + " of \"" + std::string(who) +
                     "\": " + DescribeScriptFailure(error));
}
