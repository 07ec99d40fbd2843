#include "engine/log.h"

#include "engine/host_io.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace engine {

namespace {

// One lock guards every sink, so entries from different threads come out
// whole and in one order everywhere.
struct LogState {
    std::mutex mutex;
    LogLevel minimum = LogLevel::Info;
    bool console = true;
    std::FILE* file = nullptr;
    LogSinkId nextId = 1;
    std::vector<std::pair<LogSinkId, LogSink>> sinks;
};

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: logging may happen during exit
    return *state;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "info";
}

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
    if (name == "info") return LogLevel::Info;
    if (name == "warning") return LogLevel::Warning;
    if (name == "error") return LogLevel::Error;
    return std::nullopt;
}

namespace {

// An entry is one line on the console and in the file, whatever its text
// holds, so every line there starts with its level: line breaks inside the
// text are written as "\n" and "\r".
std::string OneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line.push_back(c);
    }
    return line;
}

// Written with fwrite, so a text holding a NUL byte is not cut short there.
void WriteLine(std::FILE* to, LogLevel level, std::string_view line) {
    std::fprintf(to, "[%s] ", LogLevelName(level));
    std::fwrite(line.data(), 1, line.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

}  // namespace

void Log(LogLevel level, std::string_view text) {
    // In a reproducible run a line from another thread (the network's) is
    // written at the next frame boundary, so its place in the log is the
    // same on every run.
    if (HostIo::OffMainThread()) {
        HostIo::Deliver([level, line = std::string(text)] { Log(level, line); }, true);
        return;
    }
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (level >= s.minimum && (s.console || s.file)) {
        std::string escaped;
        std::string_view line = text;
        if (text.find_first_of("\r\n") != std::string_view::npos) line = escaped = OneLine(text);
        if (s.console) WriteLine(stdout, level, line);
        if (s.file) WriteLine(s.file, level, line);
    }
    for (auto& [id, sink] : s.sinks) sink(level, text);
}

bool IsAlreadyLogged(const std::exception& error) { return dynamic_cast<const AlreadyLogged*>(&error) != nullptr; }

void SetMinimumLogLevel(LogLevel level) {
    std::lock_guard lock(State().mutex);
    State().minimum = level;
}

LogLevel MinimumLogLevel() {
    std::lock_guard lock(State().mutex);
    return State().minimum;
}

void SetConsoleLogEnabled(bool enabled) {
    std::lock_guard lock(State().mutex);
    State().console = enabled;
}

bool ConsoleLogEnabled() {
    std::lock_guard lock(State().mutex);
    return State().console;
}

bool SetLogFile(const std::string& path) {
    std::FILE* opened = nullptr;
    if (!path.empty()) {
        opened = std::fopen(path.c_str(), "a");
        if (!opened) return false;
    }
    std::FILE* old;
    {
        std::lock_guard lock(State().mutex);
        old = std::exchange(State().file, opened);
    }
    if (old) std::fclose(old);
    return true;
}

LogSinkId AddLogSink(LogSink sink) {
    std::lock_guard lock(State().mutex);
    LogSinkId id = State().nextId++;
    State().sinks.emplace_back(id, std::move(sink));
    return id;
}

void RemoveLogSink(LogSinkId id) {
    std::lock_guard lock(State().mutex);
    auto& sinks = State().sinks;
    sinks.erase(std::remove_if(sinks.begin(), sinks.end(), [id](const auto& s) { return s.first == id; }), sinks.end());
}

LogCapture::LogCapture(bool silenceConsole) {
    if (silenceConsole) {
        restoreConsole_ = true;
        previousConsole_ = ConsoleLogEnabled();
        SetConsoleLogEnabled(false);
    }
    id_ = AddLogSink([this](LogLevel level, std::string_view text) {
        std::lock_guard lock(mutex_);
        entries_.push_back({level, std::string(text)});
    });
}

LogCapture::~LogCapture() {
    RemoveLogSink(id_);
    if (restoreConsole_) SetConsoleLogEnabled(previousConsole_);
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> LogCapture::texts(LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.level == level) out.push_back(e.text);
    return out;
}

bool LogCapture::Contains(LogLevel level, std::string_view part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.level == level && e.text.find(part) != std::string::npos; });
}

bool LogCapture::Has(LogLevel level, std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.level == level && e.text == text; });
}

std::size_t LogCapture::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void LogCapture::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace engine
