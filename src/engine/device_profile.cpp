/*
 * Reads a JSON device profile and checks it before a DeviceProfile exists. Load turns a file into
 * a parsed document and passes it to FromJson, which matches each top-level key to a section and
 * runs that section's check with a ProfileCheck holding the origin and the key. Checks stop at the
 * first problem by throwing, with the path down to the value in the message. Section then answers
 * lookups from the stored document.
 */
#include "engine/device_profile.h"

#include <fstream>
#include <sstream>

namespace engine {

namespace {

// Section returns a reference, so the fallback has to outlive the call; the one static object
// serves each absent section.
const nlohmann::json& EmptyObject() {
    static const nlohmann::json empty = nlohmann::json::object();
    return empty;
}

}  // namespace

DeviceProfile DeviceProfile::Load(const std::filesystem::path& file, std::span<const DeviceProfileSection> sections) {
    const std::string origin = file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DeviceProfileError(origin + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw DeviceProfileError(origin + ": cannot be read");
    nlohmann::json document;
    try {
        // An empty file arrives here as an empty string, which is a syntax error rather than an
        // empty profile.
        document = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        // A syntax error, or a number no double holds (1e400).
        throw DeviceProfileError(origin + ": not valid JSON (" + e.what() + ")");
    }
    return FromJson(std::move(document), sections, origin);
}

DeviceProfile DeviceProfile::FromJson(nlohmann::json document, std::span<const DeviceProfileSection> sections,
                                      std::string origin) {
    if (!document.is_object()) throw DeviceProfileError(origin + ": the profile must be a JSON object");
    for (const auto& [key, value] : document.items()) {
        // The search does not stop at a match, so of two sections with the same name the later one
        // checks the value.
        const DeviceProfileSection* section = nullptr;
        for (const auto& s : sections)
            if (s.name == key) section = &s;
        if (!section) throw DeviceProfileError(origin + ": " + key + ": unknown key");
        ProfileCheck check(origin, key);
        // A section without a validate function accepts whatever value the profile gives.
        if (section->validate) section->validate(value, check);
    }
    DeviceProfile profile;
    profile.document_ = std::move(document);
    profile.origin_ = std::move(origin);
    return profile;
}

const nlohmann::json& DeviceProfile::Section(std::string_view name) const {
    const auto it = document_.find(name);
    return it == document_.end() ? EmptyObject() : *it;
}

// Tells a section that is present but empty from an absent one, which Section cannot.
bool DeviceProfile::HasSection(std::string_view name) const { return document_.contains(name); }

// An empty key means the value at the current path itself: under "package", key "x" gives
// "package.x" and "" gives "package".
std::string ProfileCheck::Where(std::string_view key) const {
    if (path_.empty()) return std::string(key);
    if (key.empty()) return path_;
    return path_ + "." + std::string(key);
}

void ProfileCheck::Fail(std::string_view key, std::string_view problem) const {
    throw DeviceProfileError(origin_ + ": " + Where(key) + ": " + std::string(problem));
}

void ProfileCheck::Keys(const nlohmann::json& object, std::initializer_list<std::string_view> allowed) const {
    if (!object.is_object()) Fail("", "expected an object");
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const auto name : allowed) known = known || name == key;
        if (!known) Fail(key, "unknown key");
    }
}

namespace {

// An absent key passes, but a key present with null fails, since null is none of the wanted kinds.
// On a value that is not an object find gives end(), so nothing is checked; Keys is what rejects
// such a value.
template <typename Pred>
void CheckKind(const ProfileCheck& check, const nlohmann::json& object, std::string_view key, Pred ok,
               std::string_view expected) {
    const auto it = object.find(key);
    if (it != object.end() && !ok(*it)) check.Fail(key, std::string("expected ") + std::string(expected));
}

}  // namespace

void ProfileCheck::String(const nlohmann::json& o, std::string_view key) const {
    CheckKind(
        *this, o, key, [](const nlohmann::json& v) { return v.is_string(); }, "a text");
}
void ProfileCheck::Integer(const nlohmann::json& o, std::string_view key, long long min, long long max) const {
    // The key moves into the path because IntegerValue reports with an empty key; the message
    // still names the full path.
    if (const auto it = o.find(key); it != o.end()) Nested(key).IntegerValue(*it, min, max);
}
void ProfileCheck::IntegerValue(const nlohmann::json& v, long long min, long long max) const {
    // The test is on how the number was written: 2.0 and 1e3 parse as floating point and are
    // refused.
    if (!v.is_number_integer()) Fail("", "expected an integer");
    // 2^63 and up parse as unsigned: compare before any narrowing.
    const bool inRange = v.is_number_unsigned() ? v.get<unsigned long long>() <= static_cast<unsigned long long>(max)
                                                : v.get<long long>() >= min && v.get<long long>() <= max;
    // Cast to unsigned, a negative max becomes a huge bound, so an unsigned value is refused here
    // when max is below zero.
    if (!inRange || (v.is_number_unsigned() && max < 0))
        Fail("", "expected an integer from " + std::to_string(min) + " to " + std::to_string(max));
}
void ProfileCheck::Number(const nlohmann::json& o, std::string_view key) const {
    CheckKind(
        *this, o, key, [](const nlohmann::json& v) { return v.is_number(); }, "a number");
}
void ProfileCheck::Boolean(const nlohmann::json& o, std::string_view key) const {
    CheckKind(
        *this, o, key, [](const nlohmann::json& v) { return v.is_boolean(); }, "true or false");
}
void ProfileCheck::Object(const nlohmann::json& o, std::string_view key) const {
    CheckKind(
        *this, o, key, [](const nlohmann::json& v) { return v.is_object(); }, "an object");
}
void ProfileCheck::Array(const nlohmann::json& o, std::string_view key) const {
    CheckKind(
        *this, o, key, [](const nlohmann::json& v) { return v.is_array(); }, "a list");
}

void ProfileCheck::OneOf(const nlohmann::json& o, std::string_view key,
                         std::initializer_list<std::string_view> values) const {
    const auto it = o.find(key);
    if (it == o.end()) return;
    std::string names;
    for (const auto v : values) {
        // A value that is not a text matches nothing and ends in the same message as an unlisted
        // text. The names gathered so far are dropped on a match.
        if (it->is_string() && it->get_ref<const std::string&>() == v) return;
        if (!names.empty()) names += ", ";
        names += v;
    }
    Fail(key, "expected one of " + names);
}

ProfileCheck ProfileCheck::Nested(std::string_view key) const { return ProfileCheck(origin_, Where(key)); }

}  // namespace engine
