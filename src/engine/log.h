// The engine's log: three levels, one entry per call, sent to every sink.
// Console lines read "[info] text", "[warning] text", "[error] text"; an
// entry is always one line there and in the file (line breaks in the text
// are written as "\n"), while callback sinks get the text as it is.
//
// Sinks: the console (standard output, on by default), an optional file that
// copies the console lines, and any number of callback sinks (LogCapture is
// one, for tests). The minimum level filters the console and the file;
// callback sinks see every entry. Everything here is safe from any thread.
#pragma once

#include <stdexcept>

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Marks an exception whose log entry was written where it happened (a script
// callback names itself, with its traceback): whoever catches it further out,
// such as the player loop, does not log it again. A base beside the
// exception's own std::exception base.
class AlreadyLogged {
public:
    virtual ~AlreadyLogged() = default;
};
// Whether `error` carries the AlreadyLogged mark.
bool IsAlreadyLogged(const std::exception& error);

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

// "info", "warning", "error".
const char* LogLevelName(LogLevel level);
// Parses "info", "warning" or "error" (as the command line spells them).
std::optional<LogLevel> ParseLogLevel(std::string_view name);

// Entries below this level are not written to the console or the file.
void SetMinimumLogLevel(LogLevel level);
LogLevel MinimumLogLevel();

// Turns the standard-output sink on or off (on at start-up).
void SetConsoleLogEnabled(bool enabled);
bool ConsoleLogEnabled();

// Copies the console lines into a file (appended, flushed per entry). An empty
// path closes the file sink. False, with the previous file sink kept, when the
// file cannot be opened.
bool SetLogFile(const std::string& path);

// A callback sink: called for every entry, under the log's lock (so entries
// arrive one at a time, in order); it must not log itself.
using LogSink = std::function<void(LogLevel, std::string_view)>;
using LogSinkId = std::uint64_t;
LogSinkId AddLogSink(LogSink sink);
void RemoveLogSink(LogSinkId id);

struct LogEntry {
    LogLevel level;
    std::string text;
    bool operator==(const LogEntry&) const = default;
};

// Records every entry while it lives (a test's window on the log). By default
// it also silences the console for its lifetime, so tests stay quiet; the
// previous console setting comes back when it ends.
class LogCapture {
public:
    explicit LogCapture(bool silenceConsole = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEntry> entries() const;
    // Texts of the entries at one level, in order.
    std::vector<std::string> texts(LogLevel level) const;
    // True when some entry at that level contains the given text.
    bool Contains(LogLevel level, std::string_view part) const;
    // True when some entry at that level equals the given text.
    bool Has(LogLevel level, std::string_view text) const;
    std::size_t size() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    LogSinkId id_ = 0;
    bool restoreConsole_ = false;
    bool previousConsole_ = true;
};

}  // namespace engine
