// The engine's log: three levels, one entry per call, sent to every sink.
// Console lines read "[info] text", "[warning] text", "[error] text".
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace engine {

enum class LogLevel { Info, Warning, Error };

// Sends one entry to every installed sink. Safe from any thread.
void Log(LogLevel level, std::string_view text);

inline void LogInfo(std::string_view text) { Log(LogLevel::Info, text); }
inline void LogWarning(std::string_view text) { Log(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { Log(LogLevel::Error, text); }

// The system's messages use composite-format placeholders ("{0}", "{1}"),
// which fmt understands as positional arguments.
template <typename... Args>
void LogFormat(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    Log(level, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace engine
