// Regular expressions with the semantics the scripts expect (PCRE2, UTF-8,
// Unicode classes, "$" also before a final line break), compiled once and
// matched many times.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Util {

class Regex {
public:
    struct Options {
        bool multiLine = false;  // "^" and "$" also match at line breaks
    };

    // Throws std::invalid_argument with PCRE2's message for a bad pattern.
    explicit Regex(std::string_view pattern) : Regex(pattern, Options{}) {}
    Regex(std::string_view pattern, Options options);
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool IsMatch(std::string_view subject) const;
    // The first match: group 0 (the whole match) and each group, empty
    // optionals for groups that did not take part. No match: nullopt.
    std::optional<std::vector<std::optional<std::string>>> Match(std::string_view subject) const;

private:
    void* code_ = nullptr;  // pcre2_code_8, kept out of the header
};

}  // namespace Util
