#include "engine/log.h"

#include <cstdio>
#include <mutex>

namespace engine {

namespace {
std::mutex g_log_mutex;

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
    }
    return "info";
}
}  // namespace

void Log(LogLevel level, std::string_view text) {
    std::lock_guard lock(g_log_mutex);
    std::fprintf(stdout, "[%s] %.*s\n", LevelName(level), static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

}  // namespace engine
