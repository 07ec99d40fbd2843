// Keeping the player's secrets (ID and access tokens, authorization codes,
// purchase data and signatures) out of the log: a text about to be logged has
// each secret it holds replaced by a mark that shows only its length.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace services {

std::string Hide(std::string text, std::initializer_list<std::optional<std::string>> secrets);

}  // namespace services
