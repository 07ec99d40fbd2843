// Run-time values given to a run from outside, as KEY=VALUE pairs (the
// `virelune run --set KEY=VALUE` option fills them; tests set them directly).
// The scripts read them through `CS.RunSettings.Get(key)`, which is how the
// sample scripts learn the development server's addresses.
//
// Process-wide and safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

class RunSettings {
public:
    // Sets or replaces one value.
    static void Set(std::string_view key, std::string_view value);

    // Parses "KEY=VALUE" (the value may be empty and may hold further '=';
    // the key may not be empty) and sets it. False, and nothing set, when the
    // text is not of that form.
    static bool SetAssignment(std::string_view assignment);

    // The value under `key`, or nothing.
    static std::optional<std::string> Get(std::string_view key);

    // The value under `key`, or `fallback` when there is none.
    static std::string GetOr(std::string_view key, std::string_view fallback);

    static bool Has(std::string_view key);
    static void Remove(std::string_view key);
    static void Clear();

    // Every value, ordered by key.
    static std::map<std::string, std::string> All();
};
