// How many single-letter insertions, deletions and changes turn one name into
// another: what the profile and template checks use to suggest the nearest
// known name for a misspelt one.
#pragma once

#include <cstddef>
#include <string_view>

namespace engine {

enum class LetterCase { Matters, Ignored };

std::size_t EditDistance(std::string_view a, std::string_view b, LetterCase letterCase = LetterCase::Matters);

}  // namespace engine
