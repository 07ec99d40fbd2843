/*
 * Checks how a device profile is read from JSON and validated one section at a time. A table pairs
 * each permitted top-level key with a function that inspects its value and reports problems
 * through a ProfileCheck. The same table goes to FromJson, for documents built in memory, and to
 * Load, for files on disk. A rejected profile surfaces as a DeviceProfileError whose text starts
 * with the origin, followed by the path of the offending key where there is one.
 */
#include "engine/device_profile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

using engine::DeviceProfile;
using engine::DeviceProfileError;
using engine::DeviceProfileSection;
using nlohmann::json;

// A top-level key without an entry here is refused as unknown, as "screen" is below. The empty
// first argument to Fail blames the section itself, so the message reads "sdk_int: expected an
// integer" with no sub-key.
const DeviceProfileSection kSections[] = {
    {"sdk_int",
     [](const json& v, engine::ProfileCheck& c) {
         if (!v.is_number_integer()) c.Fail("", "expected an integer");
     }},
    {"package",
     [](const json& v, engine::ProfileCheck& c) {
         // Keys limits which names may appear but requires none of them: a package holding just a
         // version_code of 1.5 is faulted for that number, not for its missing name.
         c.Keys(v, {"name", "version_code", "meta_data"});
         c.String(v, "name");
         c.Integer(v, "version_code");
         // A null meta_data passes as if it were absent. The contains test must come first,
         // because operator[] on a const json object is undefined for a missing key.
         if (v.contains("meta_data") && !v["meta_data"].is_null()) c.Object(v, "meta_data");
     }},
};

// Returns the error text, or an empty string for an accepted document, so valid and invalid
// documents can share one table. Other exception types aren't caught and fail the test.
std::string ErrorOf(const json& document) {
    try {
        DeviceProfile::FromJson(document, kSections, "dev.json");
    } catch (const DeviceProfileError& e) {
        return e.what();
    }
    return "";
}

TEST(DeviceProfile, MessagesNameTheFileAndTheKey) {
    const struct {
        json document;
        std::string message;
    } cases[] = {
        {json::array(), "dev.json: the profile must be a JSON object"},
        {{{"screen", 1}}, "dev.json: screen: unknown key"},
        {{{"sdk_int", "26"}}, "dev.json: sdk_int: expected an integer"},
        {{{"package", {{"label", "x"}}}}, "dev.json: package.label: unknown key"},
        {{{"package", {{"version_code", 1.5}}}}, "dev.json: package.version_code: expected an integer"},
        {{{"package", {{"meta_data", 3}}}}, "dev.json: package.meta_data: expected an object"},
        {{{"package", {{"name", "a.b"}, {"meta_data", nullptr}}}, {"sdk_int", 25}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.document), c.message) << c.document.dump();
}

TEST(DeviceProfile, SectionsDefaultToEmptyObjects) {
    const DeviceProfile none;
    // A section that isn't there reads as an empty object, so callers can look into it without
    // checking first; HasSection is what tells the two apart.
    EXPECT_TRUE(none.Section("package").is_object());
    EXPECT_TRUE(none.Section("package").empty());
    EXPECT_FALSE(none.HasSection("package"));
    const auto profile = DeviceProfile::FromJson({{"sdk_int", 30}}, kSections, "dev.json");
    EXPECT_EQ(profile.Section("sdk_int"), 30);
    EXPECT_EQ(profile.origin(), "dev.json");
}

TEST(DeviceProfile, FilesThatCannotBeUsed) {
    support::TempDir dir;
    const auto missing = dir.path() / "none.json";
    EXPECT_THROW(
        {
            try {
                DeviceProfile::Load(missing, kSections);
            } catch (const DeviceProfileError& e) {
                EXPECT_EQ(std::string(e.what()), missing.string() + ": cannot be read");
                // Rethrown after the message check, since EXPECT_THROW would otherwise see no
                // exception and fail.
                throw;
            }
        },
        DeviceProfileError);
    const auto bad = dir.path() / "bad.json";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before Load opens it.
    std::ofstream(bad) << "{\"sdk_int\": ";
    try {
        DeviceProfile::Load(bad, kSections);
        ADD_FAILURE() << "malformed JSON accepted";
    } catch (const DeviceProfileError& e) {
        // rfind with position 0 tests for a prefix. The rest of the message is left open, so its
        // wording may change without breaking the test.
        EXPECT_EQ(std::string(e.what()).rfind(bad.string() + ": not valid JSON", 0), 0u) << e.what();
    }
    const auto good = dir.path() / "good.json";
    std::ofstream(good) << R"({"sdk_int": 26})";
    EXPECT_EQ(DeviceProfile::Load(good, kSections).Section("sdk_int"), 26);
}

}  // namespace
