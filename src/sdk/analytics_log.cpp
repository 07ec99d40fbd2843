#include "sdk/analytics_log.h"

#include "engine/engine.h"
#include "engine/host_io.h"
#include "engine/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

namespace sdk {

namespace {

std::string Utc(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return fmt::format("{}.{:03}Z", text, ms);
}

// Where the file's last whole line ends: its size when it ends in a newline
// (or is empty), else just past the last newline (0 when there is none).
off_t EndOfLastLine(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return -1;
    char chunk[4096];
    off_t end = st.st_size;
    bool last = true;
    while (end > 0) {
        const off_t start = end > static_cast<off_t>(sizeof chunk) ? end - static_cast<off_t>(sizeof chunk) : 0;
        const ssize_t n = ::pread(fd, chunk, static_cast<std::size_t>(end - start), start);
        if (n != end - start) return -1;  // unreadable: leave it as it is
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (chunk[i] == '\n') return last ? st.st_size : start + i + 1;
            last = false;
        }
        end = start;
    }
    return 0;
}

}  // namespace

AnalyticsLog::AnalyticsLog(std::filesystem::path file) : file_(std::move(file)) {}

AnalyticsLog::~AnalyticsLog() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<AnalyticsLog> AnalyticsLog::ForDataDir(const std::filesystem::path& dataDir) {
    static std::mutex mutex;
    // Weak pointers let a writer close its file once its last holder is gone; the entry then fails
    // to lock and is filled with a new writer.
    static std::map<std::filesystem::path, std::weak_ptr<AnalyticsLog>> writers;
    const auto file = dataDir / "analytics.jsonl";
    std::lock_guard lock(mutex);
    auto& slot = writers[file];
    auto log = slot.lock();
    if (!log) {
        log = std::make_shared<AnalyticsLog>(file);
        slot = log;
    }
    return log;
}

void AnalyticsLog::ReportLocked(const std::string& problem) {
    if (reported_) return;
    reported_ = true;
    engine::LogError(fmt::format("analytics: cannot write {}: {}; events are not recorded", file_.string(), problem));
}

bool AnalyticsLog::OpenLocked() {
    if (fd_ >= 0) return true;
    // Read access only to find a torn tail: a file that grants none is still written.
    int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        ReportLocked(std::strerror(errno));
        return false;
    }
    // A process killed inside a write leaves part of a line; appending to it
    // would make one invalid line of two events. The part goes first.
    struct stat st {};
    const off_t whole = EndOfLastLine(fd);
    if (whole >= 0 && ::fstat(fd, &st) == 0 && whole < st.st_size) {
        if (::ftruncate(fd, whole) == 0)
            engine::LogWarning(
                fmt::format("analytics: {} ended inside a line (a write was cut short); {} byte(s) "
                            "of it are removed",
                            file_.string(), st.st_size - whole));
    }
    fd_ = fd;
    return true;
}

std::optional<double> AnalyticsLog::ReproducibleGameTime() {
    if (!engine::HostIo::reproducible() || engine::HostIo::OffMainThread()) return std::nullopt;
    const engine::Engine* engine = engine::Engine::Current();
    if (!engine) return std::nullopt;
    return engine->time();
}

bool AnalyticsLog::Append(std::string_view sdk, std::string_view name, const nlohmann::ordered_json& params,
                          std::optional<double> gameTime) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["sdk"] = sdk;
    line["name"] = name;
    line["params"] = params.is_null() ? nlohmann::ordered_json::object() : params;
    line["time"] =
        Utc(gameTime ? std::chrono::system_clock::time_point(std::chrono::round<std::chrono::system_clock::duration>(
                           std::chrono::duration<double>(*gameTime)))
                     : std::chrono::system_clock::now());
    // Bytes that are not UTF-8 are replaced rather than failing the event.
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += '\n';

    std::lock_guard lock(mutex_);
    if (!OpenLocked()) return false;
    struct stat st {};
    const off_t before = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written != text.size()) {
        const int error = errno;
        // The file holds only whole lines: cut back what part of this one got
        // in (a device that cannot be cut, such as /dev/full, has nothing to cut).
        if (written > 0 && before >= 0) (void)!::ftruncate(fd_, before);
        ReportLocked(std::strerror(error ? error : EIO));
        return false;
    }
    return true;
}

}  // namespace sdk
