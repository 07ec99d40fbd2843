// Starts the analytics SDK once its dependencies are ready and logs the
// game's named events with text parameters. The scripts call it directly;
// the ad manager sends its impression events through it.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Firebase::Analytics {

// Text keys to texts that may be absent, in the order they were added (each
// key once).
using TextDictionary = std::vector<std::pair<std::string, std::optional<std::string>>>;

class FirebaseStart {
public:
    FirebaseStart() = delete;

    // True once the SDK has started. Written by the SDK's own thread and read
    // by the game's, hence atomic; scripts may read and write it.
    static inline std::atomic<bool> initialized{false};

    // Asks the SDK to check its dependencies; when it answers (on its own
    // thread), starts collection and sets `initialized`.
    static void Start();
    static bool Initialized();
    // Sends the event when started; before that, logs an error and drops it
    // (nothing is queued).
    static void LogEvent(const std::string& event_name, const TextDictionary& param);
    // "a=1,b=2": pairs with a key and a value, sorted by key with the current
    // culture's collation (ICU).
    static std::string ParseToString(const TextDictionary& parameters);
};

}  // namespace Firebase::Analytics
