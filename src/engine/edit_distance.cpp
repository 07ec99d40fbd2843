/*
 * Computes the Levenshtein distance between two strings, byte by byte.
 */
#include "engine/edit_distance.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace engine {

std::size_t EditDistance(std::string_view a, std::string_view b, LetterCase letterCase) {
    const auto same = [letterCase](char x, char y) {
        if (letterCase == LetterCase::Matters) return x == y;
        // tolower is undefined for negative values, which a plain char may hold.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    // One row of the table at a time: the row above and the diagonal suffice.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // From "ab" to "b" the row goes 0 1, then 1 1, then 2 1, so the distance is 1.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace engine
