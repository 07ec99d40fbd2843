// Persistent preferences (the engine's PlayerPrefs): typed values under text
// keys, kept in one SQLite file, "playerprefs.sqlite", under the data
// directory. Every write is durable (committed and synced) before the call
// returns. A key holds one value of one type; a getter of another type
// answers its default. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace engine {

class PlayerPrefs {
public:
    static void SetInt(const std::string& key, int value);
    static int GetInt(const std::string& key, int defaultValue = 0);
    static void SetFloat(const std::string& key, float value);
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);
    static void SetString(const std::string& key, const std::string& value);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();
    // Writes are durable already; kept for callers that flush by habit.
    static void Save() {}
};

// The store behind PlayerPrefs, one per Engine (Engine::preferences()); tests
// may open one directly. Failures to open or write throw std::runtime_error.
class PreferenceStore {
public:
    // Opens (creating) the file; its directory is created when missing.
    explicit PreferenceStore(const std::string& path);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    const std::string& path() const { return path_; }
    void SetInt(const std::string& key, int value);
    std::optional<int> GetInt(const std::string& key) const;
    void SetFloat(const std::string& key, float value);
    std::optional<float> GetFloat(const std::string& key) const;
    void SetString(const std::string& key, const std::string& value);
    std::optional<std::string> GetString(const std::string& key) const;
    bool HasKey(const std::string& key) const;
    void DeleteKey(const std::string& key);
    void DeleteAll();

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

// The file name used under the data directory.
inline constexpr const char* kPreferencesFileName = "playerprefs.sqlite";

}  // namespace engine
