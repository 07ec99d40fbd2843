// The device the headless host pretends to be: a JSON document given with
// `virelune run --device FILE` (absent: the default device, every section at
// its defaults). Each subsystem that simulates part of the device owns one
// top-level section and its check; the command assembles the list of
// sections, so a key no section knows stops the run with the file and the key.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine {

// A profile that cannot be used. what() names the file and the key, e.g.
// "device.json: package.version_code: expected an integer".
class DeviceProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks one section's value; throws DeviceProfileError through the helpers of
// ProfileCheck for an unknown key or a value of the wrong kind.
class ProfileCheck;
struct DeviceProfileSection {
    std::string name;
    std::function<void(const nlohmann::json& value, ProfileCheck& check)> validate;
};

class DeviceProfile {
public:
    // The default device: an empty document.
    DeviceProfile() = default;

    // Reads and checks a profile file against the known sections.
    static DeviceProfile Load(const std::filesystem::path& file, std::span<const DeviceProfileSection> sections);
    // The same from a parsed document; `origin` names it in messages.
    static DeviceProfile FromJson(nlohmann::json document, std::span<const DeviceProfileSection> sections,
                                  std::string origin);

    // The section's value, or an empty object when the profile has none.
    const nlohmann::json& Section(std::string_view name) const;
    bool HasSection(std::string_view name) const;
    // The file the profile came from; empty for the default device.
    const std::string& origin() const { return origin_; }
    const nlohmann::json& document() const { return document_; }

private:
    nlohmann::json document_ = nlohmann::json::object();
    std::string origin_;
};

// Context for a section's check: where in the document it is, so messages
// name the key the way a person would find it ("package.meta_data.x").
class ProfileCheck {
public:
    static constexpr long long kIntMin = -2147483648LL;
    static constexpr long long kIntMax = 2147483647LL;

    ProfileCheck(std::string origin, std::string path) : origin_(std::move(origin)), path_(std::move(path)) {}

    // Throws DeviceProfileError for `key` under the current path.
    [[noreturn]] void Fail(std::string_view key, std::string_view problem) const;
    // Every key of `object` must be in `allowed`; `object` must be an object.
    void Keys(const nlohmann::json& object, std::initializer_list<std::string_view> allowed) const;
    // Kind checks on object[key] when present (absent keys take defaults).
    void String(const nlohmann::json& object, std::string_view key) const;
    // An integer from `min` to `max`; by default one a Java int holds, which
    // is what the device's classes read every profile integer into.
    void Integer(const nlohmann::json& object, std::string_view key, long long min = kIntMin,
                 long long max = kIntMax) const;
    // The same check on a value itself (a section that is one integer).
    void IntegerValue(const nlohmann::json& value, long long min = kIntMin, long long max = kIntMax) const;
    void Number(const nlohmann::json& object, std::string_view key) const;
    void Boolean(const nlohmann::json& object, std::string_view key) const;
    void Object(const nlohmann::json& object, std::string_view key) const;
    void Array(const nlohmann::json& object, std::string_view key) const;
    // One of the given texts.
    void OneOf(const nlohmann::json& object, std::string_view key,
               std::initializer_list<std::string_view> values) const;
    // A check one level down: Nested("package").Keys(...).
    ProfileCheck Nested(std::string_view key) const;

    const std::string& path() const { return path_; }

private:
    std::string Where(std::string_view key) const;
    std::string origin_;
    std::string path_;
};

}  // namespace engine
