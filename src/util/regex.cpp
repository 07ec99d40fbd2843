/*
 * Compiles a pattern once with PCRE2 and runs it on subjects, giving a yes/no answer or copies of
 * the captured texts. The object owns the compiled code: the constructor sets it, a move hands it
 * over and leaves null behind, and both matching methods take null as no match. Each call makes
 * its own match data, so matching changes nothing in the object.
 */
#include "util/regex.h"

// Must come before the include: pcre2.h uses it to map the unsuffixed names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace Util {

namespace {

pcre2_code* Code(void* p) { return static_cast<pcre2_code*>(p); }

// Frees the match block on every way out, also when copying a group throws.
struct MatchData {
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

}  // namespace

Regex::Regex(std::string_view pattern, Options options) {
    // UTF with Unicode classes, as the scripts' texts are UTF-8 and "\d" or
    // "\w" are meant in the Unicode sense; invalid UTF-8 in a subject simply
    // never matches instead of failing.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.multiLine) flags |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument(std::string("Invalid pattern at offset ") + std::to_string(offset) + ": " +
                                    reinterpret_cast<const char*>(message));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // optional speed-up; matching works without it
    code_ = code;
}

Regex::~Regex() { pcre2_code_free(Code(code_)); }

Regex::Regex(Regex&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(Code(code_));
        code_ = other.code_;
        other.code_ = nullptr;
    }
    return *this;
}

bool Regex::IsMatch(std::string_view subject) const {
    if (!code_) return false;
    MatchData md(Code(code_));
    int rc =
        pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md.data, nullptr);
    // Negative codes cover matching errors as well as no match, so both give false.
    return rc >= 0;
}

std::optional<std::vector<std::optional<std::string>>> Regex::Match(std::string_view subject) const {
    if (!code_) return std::nullopt;
    MatchData md(Code(code_));
    int rc =
        pcre2_match(Code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md.data, nullptr);
    if (rc < 0) return std::nullopt;
    uint32_t groups = 0;
    pcre2_pattern_info(Code(code_), PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    std::vector<std::optional<std::string>> out;
    out.reserve(groups + 1);
    for (uint32_t i = 0; i <= groups; ++i) {
        // rc is one more than the highest group that took part. With "(a)|(b)|(c)" on "b", rc is
        // 3: group 3 is past it, while group 1 is below it but unset.
        if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) {
            out.emplace_back(std::nullopt);
        } else {
            out.emplace_back(std::string(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
        }
    }
    return out;
}

}  // namespace Util
