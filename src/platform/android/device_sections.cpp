/*
 * Supplies the checks for the Android sections of a device profile, as a table that pairs each
 * section name with a function over its JSON value. A checker changes nothing and returns nothing:
 * a mismatch goes to Fail with the key at fault, or with an empty key when the value itself is
 * wrong, and inner objects are checked through Nested. Several checkers read a value as the
 * expected type right after testing it, so they rely on Fail not returning. All of them look at
 * the JSON alone except the one for "throws", which also asks the Java device whether a fault key
 * exists.
 */
#include "platform/device_sections.h"

#include "engine/edit_distance.h"
#include "interop/java_object.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
namespace {

using engine::ProfileCheck;
using nlohmann::json;

// The type test comes first because get<double> throws on a value that is not a number. Whole and
// fractional numbers both pass, so 0 and 2.5 are accepted and -1 is not.
void NonNegative(const json& v, const ProfileCheck& c) {
    if (!v.is_number() || v.get<double>() < 0) c.Fail("", "expected a number of seconds, 0 or more");
}

void TextOrNull(const json& v, const ProfileCheck& c) {
    if (!v.is_string() && !v.is_null()) c.Fail("", "expected a text or null");
}

void Text(const json& v, const ProfileCheck& c) {
    if (!v.is_string()) c.Fail("", "expected a text");
}

// An object whose every value is a text.
void Texts(const json& v, const ProfileCheck& c) {
    if (!v.is_object()) c.Fail("", "expected an object of texts");
    // The entry's own key goes to Fail, so the message points at the wrong entry and not just at
    // the object.
    for (const auto& [key, value] : v.items())
        if (!value.is_string()) c.Fail(key, "expected a text");
}

void Package(const json& v, ProfileCheck& c) {
    // A new key of this section has to be added to this list as well as given a check below.
    c.Keys(v, {"name", "version_name", "version_code", "label", "meta_data", "signature"});
    c.String(v, "name");
    c.String(v, "version_name");
    c.Integer(v, "version_code");
    c.String(v, "label");
    // Absent and null are both accepted here and for the signature; only a present value is looked
    // into.
    if (auto md = v.find("meta_data"); md != v.end() && !md->is_null()) Texts(*md, c.Nested("meta_data"));
    if (auto sig = v.find("signature"); sig != v.end() && !sig->is_null()) {
        if (!sig->is_string()) c.Fail("signature", "expected the certificate's bytes in hex, or null");
        const auto& hex = sig->get_ref<const std::string&>();
        // Two hex digits make one byte, so the length must be even: "3082" passes, "308" fails on
        // its length and "30zz" on its digits. An empty text passes both tests.
        if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            c.Fail("signature", "expected the certificate's bytes in hex, or null");
    }
}

void InstalledPackages(const json& v, ProfileCheck& c) {
    if (!v.is_array()) c.Fail("", "expected a list of package names");
    // The position serves as the key, counted from 0: a number in second place is reported under
    // "1".
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!v[i].is_string()) c.Fail(std::to_string(i), "expected a package name");
}

void Locale(const json& v, ProfileCheck& c) {
    c.Keys(v, {"language", "country"});
    c.String(v, "language");
    c.String(v, "country");
}

void Resources(const json& v, ProfileCheck& c) {
    c.Keys(v, {"strings", "drawables"});
    // Unlike the package's meta_data, a null here is not skipped: it reaches Texts, which refuses
    // it as not an object.
    if (auto s = v.find("strings"); s != v.end()) Texts(*s, c.Nested("strings"));
    if (auto d = v.find("drawables"); d != v.end()) {
        const auto dc = c.Nested("drawables");
        if (!d->is_object()) dc.Fail("", "expected an object of resource ids");
        for (const auto& [key, id] : d->items())
            if (!id.is_number_integer()) dc.Fail(key, "expected a resource id (an integer)");
            else dc.Integer(*d, key);
    }
}

void Screen(const json& v, ProfileCheck& c) {
    c.Keys(v, {"width", "height", "visible_height"});
    // The same bound as --screen: a larger screen is no UI the host can draw.
    for (const char* key : {"width", "height", "visible_height"}) c.Integer(v, key, 0, 16384);
}

void Dialogs(const json& v, ProfileCheck& c) {
    c.Keys(v, {"answer", "after_seconds"});
    c.OneOf(v, "answer", {"positive", "negative", "none"});
    // Checked through Nested so that a failure is reported under after_seconds, as NonNegative
    // itself passes an empty key.
    if (auto it = v.find("after_seconds"); it != v.end()) NonNegative(*it, c.Nested("after_seconds"));
}

// A fault can only be asked of a method the layer reaches: a key no such
// method answers would silently do nothing, so it stops the run, naming the
// nearest there is. Java keys are looked up in the device's classes (and the
// JDK's, which the interop faults where it calls them), which starts the VM
// for a profile that asks for faults; `otherKeys` are the SDK stand-ins'.
void Throws(const json& v, ProfileCheck& c, const std::vector<std::string>& otherKeys) {
    if (!v.is_object()) c.Fail("", "expected an object from \"class.method\" to a Java exception class");
    for (const auto& [key, value] : v.items()) {
        if (key.find('.') == std::string::npos) c.Fail(key, "expected \"class.method\"");
        if (!value.is_string() || value.get_ref<const std::string&>().empty())
            c.Fail(key, "expected the name of a Java exception class");
        // Keys with this prefix are settled against otherKeys alone: a match moves on to the next
        // entry and a miss fails, so Java is never asked about them.
        if (key.starts_with("sdk.")) {
            if (std::find(otherKeys.begin(), otherKeys.end(), key) != otherKeys.end()) continue;
            // Picks the key with the fewest edits: "sdk.ads.shw" is 1 edit from "sdk.ads.show" and
            // 4 from "sdk.ads.load", so the first is suggested. On a tie the earlier key wins. An
            // empty list gives end(), which the message below tests before it dereferences.
            const auto nearest =
                std::min_element(otherKeys.begin(), otherKeys.end(), [&](const auto& a, const auto& b) {
                    return engine::EditDistance(key, a) < engine::EditDistance(key, b);
                });
            c.Fail(key, nearest == otherKeys.end()
                            ? std::string("no SDK stand-in takes this fault")
                            : "no SDK stand-in takes this fault; the nearest is \"" + *nearest + "\"");
        }
        // Declared outside the try so that the catch covers only the Java call, and a problem Java
        // reports is passed on in its own words. A null answer leaves this empty, which means the
        // key is accepted.
        std::optional<std::string> problem;
        try {
            problem = interop::JavaClass("org.virelune.device.Device")
                          .CallStatic<std::optional<std::string>>("faultProblem", {key});
        } catch (const std::exception& e) {
            c.Fail(key, std::string("cannot be checked: ") + e.what());
        }
        if (problem) c.Fail(key, *problem);
    }
}

}  // namespace

// The fault keys are taken by value and moved into the "throws" checker, which owns them from then
// on, so the table stays usable after the caller's list is gone.
std::vector<engine::DeviceProfileSection> AndroidDeviceSections(std::vector<std::string> otherFaultKeys) {
    return {
        {"sdk_int", [](const json& v, ProfileCheck& c) { c.IntegerValue(v); }},
        {"package", Package},
        {"installed_packages", InstalledPackages},
        {"locale", Locale},
        {"intent_extras", [](const json& v, ProfileCheck& c) { Texts(v, c); }},
        {"resources", Resources},
        {"obb_dir", [](const json& v, ProfileCheck& c) { Text(v, c); }},
        {"screen", Screen},
        {"google_play_status", [](const json& v, ProfileCheck& c) { c.IntegerValue(v); }},
        {"push_token", [](const json& v, ProfileCheck& c) { TextOrNull(v, c); }},
        {"push_token_after_seconds", [](const json& v, ProfileCheck& c) { NonNegative(v, c); }},
        {"notification_permission",
         [](const json& v, ProfileCheck& c) {
             if (!v.is_string() || (v != "granted" && v != "denied")) c.Fail("", "expected one of granted, denied");
         }},
        {"dialogs", Dialogs},
        {"throws", [others = std::move(otherFaultKeys)](const json& v, ProfileCheck& c) { Throws(v, c, others); }},
    };
}

}  // namespace platform
