// The hand-over parameters between the script stages: a dictionary from text
// to value that the hotfix scripts give to `Complete`, that the boot sequence
// extends with "runHotfix", and that the main environment publishes to its
// scripts as the table "hotfixParam".
//
// The values are self-contained copies (never references into a Lua state):
// the environment that produced them is closed before the next stage reads
// them. A nested script table is copied whole, keys and values, in the order
// the host first saw its entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct HotfixTable;

// One script value: nil, boolean, 64-bit integer, number, text (any bytes) or
// a nested table.
class HotfixValue {
public:
    enum class Kind { Nil, Boolean, Integer, Number, Text, Table };

    HotfixValue() = default;
    HotfixValue(std::nullptr_t) {}
    HotfixValue(bool b) : value_(b) {}
    HotfixValue(int i) : value_(static_cast<std::int64_t>(i)) {}
    HotfixValue(std::int64_t i) : value_(i) {}
    HotfixValue(double d) : value_(d) {}
    HotfixValue(std::string s) : value_(std::move(s)) {}
    HotfixValue(std::string_view s) : value_(std::string(s)) {}
    HotfixValue(const char* s) : value_(std::string(s)) {}
    HotfixValue(HotfixTable table);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool IsNil() const { return kind() == Kind::Nil; }
    bool IsBool() const { return kind() == Kind::Boolean; }
    bool IsInteger() const { return kind() == Kind::Integer; }
    bool IsNumber() const { return kind() == Kind::Number; }
    bool IsText() const { return kind() == Kind::Text; }
    bool IsTable() const { return kind() == Kind::Table; }

    // Each accessor gives the value when it is of that kind and nothing
    // otherwise; no conversion between kinds happens here.
    std::optional<bool> AsBool() const;
    std::optional<std::int64_t> AsInteger() const;
    std::optional<double> AsNumber() const;  // integers widen too
    const std::string* AsText() const;       // null unless text
    const HotfixTable* AsTable() const;      // null unless table

    // Plain display form for logs: nil, true, 12, 1.5, "text", {...}.
    std::string ToString() const;

    friend bool operator==(const HotfixValue& a, const HotfixValue& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const HotfixTable>> value_;
};

// A nested script table: its entries as key/value pairs. Keys are never nil.
struct HotfixTable {
    std::vector<std::pair<HotfixValue, HotfixValue>> entries;

    // The value under `key`, or null.
    const HotfixValue* Find(const HotfixValue& key) const;
    friend bool operator==(const HotfixTable& a, const HotfixTable& b) { return a.entries == b.entries; }
};

// The dictionary itself. "May be absent" is spelled std::optional<HotfixParam>.
using HotfixParam = std::map<std::string, HotfixValue, std::less<>>;
