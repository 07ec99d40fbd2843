/*
 * Describes the profile's "ios" section as a name paired with a checking function. The checker
 * walks the section's JSON and reports each problem through the ProfileCheck, using nested checks
 * so that a report names the inner key. The keys are optional: a value is examined only when
 * present.
 */
#include "platform/device_sections.h"

namespace platform {

std::vector<engine::DeviceProfileSection> IosDeviceSections() {
    return {{"ios", [](const nlohmann::json& v, engine::ProfileCheck& c) {
                 c.Keys(v, {"bundle", "country", "open_url", "url_schemes", "tracking_status", "push_token",
                            "game_center"});
                 if (auto b = v.find("bundle"); b != v.end()) {
                     const auto bc = c.Nested("bundle");
                     if (!b->is_object()) bc.Fail("", "expected an object of texts");
                     for (const auto& [key, value] : b->items())
                         if (!value.is_string()) bc.Fail(key, "expected a text");
                 }
                 c.String(v, "country");
                 if (auto u = v.find("open_url"); u != v.end() && !u->is_null() && !u->is_string())
                     c.Fail("open_url", "expected a text or null");
                 c.Array(v, "url_schemes");
                 if (auto s = v.find("url_schemes"); s != v.end())
                     for (std::size_t i = 0; i < s->size(); ++i)
                         if (!(*s)[i].is_string()) c.Nested("url_schemes").Fail(std::to_string(i), "expected a text");
                 c.Integer(v, "tracking_status");
                 // Null differs from a missing key: the simulated device then delivers no token,
                 // while a missing key gives its built-in one.
                 if (auto t = v.find("push_token"); t != v.end() && !t->is_null() && !t->is_string())
                     c.Fail("push_token", "expected a text or null");
                 if (auto g = v.find("game_center"); g != v.end()) {
                     auto gc = c.Nested("game_center");
                     gc.Keys(*g, {"result", "player_id", "token"});
                     gc.Integer(*g, "result");
                     gc.String(*g, "player_id");
                     gc.String(*g, "token");
                 }
             }}};
}

}  // namespace platform
