/*
 * Checks the three account-related sections of a device profile: Google sign-in, Huawei sign-in
 * and Huawei purchases. Each section function first names the keys it accepts, then checks the
 * values one by one through the ProfileCheck it is given, and uses a nested check for inner
 * objects so that a complaint carries their path. The small helpers treat an absent key as
 * acceptable.
 */
#include "services/accounts/device_sections.h"

#include <string>

namespace services {
namespace {

using engine::ProfileCheck;
using nlohmann::json;

// Zero and fractions pass, so 0 and 1.5 are fine, while -1 and the text "2" fail. The type is
// tested before get<double>(), which would throw on a text.
void Seconds(const json& v, const ProfileCheck& c, std::string_view key) {
    if (auto it = v.find(key); it != v.end() && (!it->is_number() || it->get<double>() < 0))
        c.Fail(key, "expected a number of seconds, 0 or more");
}

// Every key of the object is a text.
void Texts(const json& v, ProfileCheck& c, std::initializer_list<std::string_view> keys) {
    // The same list serves twice: as the keys allowed, and as the keys whose values are checked as
    // texts.
    c.Keys(v, keys);
    for (const auto& k : keys) c.String(v, k);
}

// "success", one of the named failures, or an order status code.
void Outcome(const json& v, const ProfileCheck& c, std::string_view key,
             std::initializer_list<std::string_view> names) {
    auto it = v.find(key);
    // An integer is accepted whatever its value; 1.5 is not an integer and falls through to the
    // failure below.
    if (it == v.end() || it->is_number_integer()) return;
    if (it->is_string())
        for (const auto& n : names)
            if (*it == n) return;
    // Builds the message from the names: for "success" and "error" it reads: expected "success",
    // "error" or a status code (an integer).
    std::string all;
    for (const auto& n : names) all += (all.empty() ? "\"" : ", \"") + std::string(n) + "\"";
    c.Fail(key, "expected " + all + " or a status code (an integer)");
}

void Google(const json& v, ProfileCheck& c) {
    c.Keys(v, {"account", "screen", "screen_after_seconds", "silent", "silent_after_seconds"});
    if (auto a = v.find("account"); a != v.end()) {
        // Complaints about the inner object go through ac, so they are placed under "account".
        auto ac = c.Nested("account");
        Texts(*a, ac, {"id", "email", "id_token"});
    }
    c.OneOf(v, "screen", {"success", "cancelled", "failed"});
    c.OneOf(v, "silent", {"done", "later", "failed"});
    Seconds(v, c, "screen_after_seconds");
    Seconds(v, c, "silent_after_seconds");
}

void Huawei(const json& v, ProfileCheck& c) {
    c.Keys(v, {"account", "screen", "screen_after_seconds", "silent", "message_object"});
    if (auto a = v.find("account"); a != v.end()) {
        auto ac = c.Nested("account");
        Texts(*a, ac, {"open_id", "union_id", "display_name", "id_token", "access_token", "authorization_code"});
    }
    c.OneOf(v, "screen", {"success", "cancelled", "failed"});
    c.OneOf(v, "silent", {"success", "failed"});
    Seconds(v, c, "screen_after_seconds");
    c.String(v, "message_object");
}

void Iap(const json& v, ProfileCheck& c) {
    c.Keys(v, {"env", "products", "purchase", "purchase_after_seconds", "owned", "consume", "query", "owned_query"});
    Outcome(v, c, "env", {"ready", "not_logged_in", "area_not_supported", "error"});
    Outcome(v, c, "consume", {"success", "error"});
    Outcome(v, c, "query", {"success", "error"});
    Outcome(v, c, "owned_query", {"success", "error"});
    c.OneOf(v, "purchase", {"success", "cancelled", "failed", "owned"});
    Seconds(v, c, "purchase_after_seconds");
    if (auto p = v.find("products"); p != v.end()) {
        c.Array(v, "products");
        for (std::size_t i = 0; i < p->size(); ++i) {
            // The path uses the position counted from 0, so the second product is reported under
            // products, 1.
            auto pc = c.Nested("products").Nested(std::to_string(i));
            pc.Keys((*p)[i], {"id", "price", "currency", "price_type"});
            for (const char* k : {"id", "price", "currency"}) pc.String((*p)[i], k);
            pc.Integer((*p)[i], "price_type");
        }
    }
    if (auto o = v.find("owned"); o != v.end()) {
        // The array check stands before the loop because indexing by number works on arrays, not
        // on objects.
        c.Array(v, "owned");
        for (std::size_t i = 0; i < o->size(); ++i) {
            auto oc = c.Nested("owned").Nested(std::to_string(i));
            Texts((*o)[i], oc, {"data", "signature", "token"});
        }
    }
}

}  // namespace

// Each section name is paired with its checker; renaming one here changes the key a profile must
// use.
std::vector<engine::DeviceProfileSection> AccountDeviceSections() {
    return {{"google_sign_in", Google}, {"huawei_account", Huawei}, {"huawei_iap", Iap}};
}

}  // namespace services
