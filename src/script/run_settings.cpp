/*
 * Keeps the run's settings in one process-wide map behind one mutex, both created on first use.
 * Readers get copies, so no reference into the map outlives the lock. SetAssignment and GetOr go
 * through Set and Get and take no lock themselves, because the mutex is not recursive.
 */
#include "script/run_settings.h"

#include <mutex>

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string, std::less<>>& Values() {
    static std::map<std::string, std::string, std::less<>> values;
    return values;
}

}  // namespace

void RunSettings::Set(std::string_view key, std::string_view value) {
    std::lock_guard lock(Lock());
    Values().insert_or_assign(std::string(key), std::string(value));
}

bool RunSettings::SetAssignment(std::string_view assignment) {
    auto eq = assignment.find('=');
    // Only the first '=' splits: "a=b=c" stores "b=c" under "a", "a=" stores an empty value, and
    // "=b" is refused.
    if (eq == std::string_view::npos || eq == 0) return false;
    Set(assignment.substr(0, eq), assignment.substr(eq + 1));
    return true;
}

std::optional<std::string> RunSettings::Get(std::string_view key) {
    std::lock_guard lock(Lock());
    // The transparent comparator std::less<> lets a string_view be looked up without building a
    // string.
    auto it = Values().find(key);
    if (it == Values().end()) return std::nullopt;
    return it->second;
}

std::string RunSettings::GetOr(std::string_view key, std::string_view fallback) {
    auto value = Get(key);
    return value ? *value : std::string(fallback);
}

bool RunSettings::Has(std::string_view key) {
    std::lock_guard lock(Lock());
    return Values().find(key) != Values().end();
}

void RunSettings::Remove(std::string_view key) {
    std::lock_guard lock(Lock());
    auto it = Values().find(key);
    if (it != Values().end()) Values().erase(it);
}

void RunSettings::Clear() {
    std::lock_guard lock(Lock());
    Values().clear();
}

std::map<std::string, std::string> RunSettings::All() {
    std::lock_guard lock(Lock());
    // The iterator pair copies the entries into a map with the default comparator, while the lock
    // is still held.
    return {Values().begin(), Values().end()};
}
