// The record of what the game sent to its analytics SDKs: "analytics.jsonl"
// under the data directory, one JSON object per event and line,
//   {"sdk":"firebase","name":"ad","params":{"ad_id":"…",…},"time":"2026-01-02T03:04:05.678Z"}
// with the parameters in the order the SDK received them. Both analytics
// stand-ins write to the same file through one writer per file. Each line is
// written whole with one call and reaches the file before Append returns; a
// short write is cut back, so a reader never sees half a line, and a partial
// last line that a killed process left is removed before the first append.
// Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sdk {

class AnalyticsLog {
public:
    explicit AnalyticsLog(std::filesystem::path file);
    ~AnalyticsLog();
    AnalyticsLog(const AnalyticsLog&) = delete;
    AnalyticsLog& operator=(const AnalyticsLog&) = delete;

    // The writer of "<dataDir>/analytics.jsonl", shared while anyone holds it.
    static std::shared_ptr<AnalyticsLog> ForDataDir(const std::filesystem::path& dataDir);

    // Appends one event, stamped with the time of day, or with `gameTime`
    // (seconds from the start of the run, counted from the Unix epoch) when
    // given. False when the file cannot be written: the first such failure
    // logs one error line naming the file; the game goes on and later events
    // try again.
    bool Append(std::string_view sdk, std::string_view name, const nlohmann::ordered_json& params,
                std::optional<double> gameTime = std::nullopt);

    // The game time to stamp events with: the engine's, on the main thread of
    // a reproducible run (whose file is then the same on every run); none
    // elsewhere.
    static std::optional<double> ReproducibleGameTime();

    const std::filesystem::path& file() const { return file_; }

private:
    bool OpenLocked();
    void ReportLocked(const std::string& problem);

    const std::filesystem::path file_;
    std::mutex mutex_;
    int fd_ = -1;
    bool reported_ = false;
};

}  // namespace sdk
