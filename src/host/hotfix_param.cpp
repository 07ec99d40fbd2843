/*
 * Reads, prints and compares the values handed between script stages. A value holds one variant
 * alternative, and the accessors test which one is active instead of throwing on a mismatch.
 * Printing and comparison branch on the kind first and recurse through a table's entries, and
 * table lookup relies on that same comparison.
 */
#include "host/hotfix_param.h"

#include <fmt/format.h>

// Copies of a value share this one table; that works because the table is const once wrapped.
HotfixValue::HotfixValue(HotfixTable table) : value_(std::make_shared<const HotfixTable>(std::move(table))) {}

std::optional<bool> HotfixValue::AsBool() const {
    if (auto* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> HotfixValue::AsInteger() const {
    if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
    return std::nullopt;
}

// An integer beyond 2^53 may round here: 9007199254740993 comes back as 9007199254740992.
std::optional<double> HotfixValue::AsNumber() const {
    if (auto* d = std::get_if<double>(&value_)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
    return std::nullopt;
}

const std::string* HotfixValue::AsText() const { return std::get_if<std::string>(&value_); }

const HotfixTable* HotfixValue::AsTable() const {
    if (auto* t = std::get_if<std::shared_ptr<const HotfixTable>>(&value_)) return t->get();
    return nullptr;
}

// Text is quoted but not escaped. Entries a=1 and 2="x" print as {a=1, [2]="x"}.
std::string HotfixValue::ToString() const {
    switch (kind()) {
        case Kind::Nil:
            return "nil";
        case Kind::Boolean:
            return *AsBool() ? "true" : "false";
        case Kind::Integer:
            return std::to_string(*AsInteger());
        case Kind::Number:
            return fmt::format("{}", std::get<double>(value_));
        case Kind::Text:
            return fmt::format("\"{}\"", *AsText());
        case Kind::Table: {
            std::string out = "{";
            const char* sep = "";
            for (const auto& [k, v] : AsTable()->entries) {
                out += sep;
                out += k.IsText() ? *k.AsText() : "[" + k.ToString() + "]";
                out += "=";
                out += v.ToString();
                sep = ", ";
            }
            return out + "}";
        }
    }
    return "nil";
}

// Integer 1 and number 1.0 are unequal because their kinds differ. Tables need their own branch:
// the variant would compare the shared pointers, not the contents. Entry order counts.
bool operator==(const HotfixValue& a, const HotfixValue& b) {
    if (a.kind() != b.kind()) return false;
    if (a.IsTable()) return *a.AsTable() == *b.AsTable();
    return a.value_ == b.value_;
}

// Linear search; the first match wins. The pointer refers into `entries`, so changing that vector
// can invalidate it.
const HotfixValue* HotfixTable::Find(const HotfixValue& key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return &v;
    return nullptr;
}
