// Encoding: from Lua tables straight to the wire bytes (see pb_codec.h).
#include "script/protobuf/pb_codec.h"
#include "script/protobuf/pb_wire.h"

#include <lua.hpp>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace script::pb {

namespace {

// ZigZag: small negative numbers as small unsigned ones (sint32, sint64).
inline uint32_t Zig32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
inline uint64_t Zig64(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

// ---------------------------------------------------------------------------
// Encoding

struct PathStep {
    const FieldInfo* field;
    // 0 is a field that is neither, and Fail then prints the name alone.
    lua_Integer index;  // > 0: element of a repeated field; -1: a map entry
};

// State of one Encode call. The path has one step per nesting level: EncodeMessage fills the step
// of its own depth, EncodeRepeated and EncodeMap set its index, and Fail reads steps 0 to depth to
// say where the bad value sits.
struct EncodeCtx {
    lua_State* L;
    int names;
    Pool* out;
    char* err;
    PathStep path[kMaxDepth + 2];
};

// Appends to the message, clamped to its buffer.
void Append(char* err, size_t& n, const char* fmt, va_list args) {
    // n stays at or below kErrorSize - 1, so the subtraction below cannot wrap; once the buffer is
    // full, further text is dropped.
    if (n + 1 >= kErrorSize) return;
    int w = std::vsnprintf(err + n, kErrorSize - n, fmt, args);
    // vsnprintf returns the length the whole text would have had, not what it stored, hence the
    // clamp. With 10 bytes left and 50 wanted, n stops at the terminating zero.
    if (w > 0) n = std::min(kErrorSize - 1, n + static_cast<size_t>(w));
}

void Append(char* err, size_t& n, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Append(err, n, fmt, args);
    va_end(args);
}

// Formats "field 'a.b[3].c': " and the message; always returns false.
bool Fail(EncodeCtx& c, int depth, const char* fmt, ...) {
    size_t n = 0;
    c.err[0] = '\0';
    // A depth of -1 means there is no field to name, and the message stands alone.
    if (depth >= 0) {
        Append(c.err, n, "field '");
        // Deep paths keep their first and last steps.
        constexpr int kEnds = 4;
        for (int i = 0; i <= depth; ++i) {
            // With depth 9 there are ten steps: 0 to 3 are printed, then ".(2 more)", and i jumps
            // to 6 so that 6 to 9 follow. Nine steps or fewer are printed in full, so the marker
            // always replaces at least two.
            if (depth >= 2 * kEnds + 1 && i == kEnds) {
                Append(c.err, n, ".(%d more)", depth + 1 - 2 * kEnds);
                i = depth + 1 - kEnds;
            }
            const PathStep& step = c.path[i];
            Append(c.err, n, "%s%s", i ? "." : "", FieldName(*step.field));
            if (step.index > 0) Append(c.err, n, "[%lld]", static_cast<long long>(step.index));
            if (step.index < 0) Append(c.err, n, "[...]");
        }
        Append(c.err, n, "': ");
    }
    va_list args;
    va_start(args, fmt);
    Append(c.err, n, fmt, args);
    va_end(args);
    return false;
}

// Returns false like Fail, so callers can write `Put...() || OutOfMemory(c)` and get both the
// result and the message.
bool OutOfMemory(EncodeCtx& c) { return Fail(c, -1, "out of memory"); }

// Writes without a capacity check: the caller must have reserved the room, up to ten bytes. Seven
// bits go out at a time, lowest first, with the high bit set on all but the last byte: 300 becomes
// AC 02.
inline void PutVarintRaw(Pool& b, uint64_t v) {
    char* p = b.out + b.outSize;
    while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    b.outSize = static_cast<size_t>(p - b.out);
}

inline bool PutVarint(Pool& b, uint64_t v) {
    // 64 bits in groups of seven need at most ten bytes, so one reservation covers any value and
    // the loop needs no checks.
    if (!b.Reserve(10)) return false;
    PutVarintRaw(b, v);
    return true;
}

inline bool PutTag(Pool& b, uint32_t number, uint32_t wt) {
    return PutVarint(b, (static_cast<uint64_t>(number) << 3) | wt);
}

inline bool PutFixed(Pool& b, uint64_t v, int bytes) {
    // Eight bytes cover both widths. The loop shifts the bytes out lowest first, so the result is
    // little-endian on any host, matching Load32 and Load64.
    if (!b.Reserve(8)) return false;
    for (int i = 0; i < bytes; ++i) b.out[b.outSize++] = static_cast<char>(v >> (8 * i));
    return true;
}

inline bool PutBytes(Pool& b, const char* s, size_t n) {
    if (!PutVarint(b, n) || !b.Reserve(n)) return false;
    std::memcpy(b.out + b.outSize, s, n);
    b.outSize += n;
    return true;
}

// A length prefix is written after its contents: one byte is kept for it,
// and the contents move when the length needs more.
inline bool BeginLength(Pool& b, size_t* at) {
    // The position is kept as an offset, not a pointer, because the buffer may move when later
    // writes reserve more room.
    if (!b.Reserve(1)) return false;
    *at = b.outSize++;
    return true;
}

// Closes what BeginLength opened at `at`. Nested lengths must be closed innermost first, since
// closing one may lengthen the contents of those around it, and they measure their own length only
// when they are closed.
bool EndLength(EncodeCtx& c, size_t at) {
    Pool& b = *c.out;
    size_t len = b.outSize - at - 1;
    if (len < 0x80) {
        b.out[at] = static_cast<char>(len);
        return true;
    }
    if (len > INT32_MAX) return Fail(c, -1, "message larger than 2 GiB");
    // A length of 300 takes two bytes, so the contents move up by one. memmove is needed because
    // the old and new places overlap.
    int extra = VarintSize(len) - 1;
    if (!b.Reserve(static_cast<size_t>(extra))) return OutOfMemory(c);
    std::memmove(b.out + at + 1 + extra, b.out + at + 1, len);
    size_t end = b.outSize + static_cast<size_t>(extra);
    // The size is set back to the reserved byte so that PutVarintRaw writes the prefix there, then
    // forward again to the end of the moved contents.
    b.outSize = at;
    PutVarintRaw(b, len);
    b.outSize = end;
    return true;
}

// Lua calls both number subtypes "number"; telling them apart makes the error messages clearer.
const char* TypeOf(lua_State* L, int idx) {
    if (lua_type(L, idx) == LUA_TNUMBER) return lua_isinteger(L, idx) ? "integer" : "float";
    return luaL_typename(L, idx);
}

// The wire bits of one scalar value; `text` for strings and bytes.
struct Scalar {
    // Holds the value as it goes on the wire: zigzagged, sign-extended or the raw bits of a float.
    // The text is borrowed from the Lua string, so the value must stay on the stack until
    // PutScalar has copied it.
    uint64_t bits = 0;
    const char* text = nullptr;
    size_t size = 0;
};

// `unsigned64`: a uint64 or fixed64, whose upper half (2^63 to 2^64) Lua
// integers hold as negative numbers, and an integral float there as itself.
bool GetInteger(EncodeCtx& c, int depth, const FieldInfo& f, int idx, int type, lua_Integer lo, lua_Integer hi,
                lua_Integer* out, bool unsigned64 = false) {
    lua_State* L = c.L;
    int ok = 0;
    // Integral floats such as 3.0 are accepted as integers. Strings are not, even those that look
    // like numbers, because the type is tested before the conversion.
    if (type == LUA_TNUMBER) *out = lua_tointegerx(L, idx, &ok);
    if (!ok) {
        if (type == LUA_TNUMBER) {
            const lua_Number x = lua_tonumber(L, idx);
            // Infinity equals its own floor, so it needs the separate finite test to be reported
            // as not an integer.
            if (std::isfinite(x) && x == std::floor(x)) {
                // Integral, but past what a Lua integer holds.
                if (unsigned64 && x >= 0x1p63 && x < 0x1p64) {
                    *out = static_cast<lua_Integer>(static_cast<uint64_t>(x));
                    return true;
                }
                return Fail(c, depth, "%.17g is out of range for %s", x, KindName(f.kind));
            }
            return Fail(c, depth, "%s expected, got %s %.17g (not an integer)", KindName(f.kind), TypeOf(L, idx), x);
        }
        return Fail(c, depth, "%s expected, got %s", KindName(f.kind), TypeOf(L, idx));
    }
    if (*out < lo || *out > hi) {
        return Fail(c, depth, "%lld is out of range for %s", static_cast<long long>(*out), KindName(f.kind));
    }
    return true;
}

// `type` is lua_type of the value, which the caller knows already.
bool GetScalar(EncodeCtx& c, int depth, const FieldInfo& f, int idx, int type, Scalar* s) {
    lua_State* L = c.L;
    lua_Integer n = 0;
    switch (f.kind) {
        case Kind::Int32:
        case Kind::SFixed32:
            if (!GetInteger(c, depth, f, idx, type, INT32_MIN, INT32_MAX, &n)) return false;
            // A negative int32 is sign-extended to 64 bits, so -1 takes ten varint bytes. For
            // sfixed32 the low 32 bits are enough, as PutFixed writes four bytes.
            s->bits = f.kind == Kind::Int32 ? static_cast<uint64_t>(n) : static_cast<uint32_t>(n);
            return true;
        case Kind::UInt32:
        case Kind::Fixed32:
            if (!GetInteger(c, depth, f, idx, type, 0, UINT32_MAX, &n)) return false;
            s->bits = static_cast<uint64_t>(n);
            return true;
        case Kind::SInt32:
            if (!GetInteger(c, depth, f, idx, type, INT32_MIN, INT32_MAX, &n)) return false;
            s->bits = Zig32(static_cast<int32_t>(n));
            return true;
        case Kind::Int64:
        case Kind::SFixed64:
            if (!GetInteger(c, depth, f, idx, type, LUA_MININTEGER, LUA_MAXINTEGER, &n)) return false;
            s->bits = static_cast<uint64_t>(n);
            return true;
        case Kind::UInt64:
        case Kind::Fixed64:
            // The full signed range is allowed because a negative integer stands for the upper
            // half: -1 is written as 2^64 - 1. The 32-bit unsigned kinds above refuse negatives
            // instead.
            if (!GetInteger(c, depth, f, idx, type, LUA_MININTEGER, LUA_MAXINTEGER, &n, true)) return false;
            s->bits = static_cast<uint64_t>(n);
            return true;
        case Kind::SInt64:
            if (!GetInteger(c, depth, f, idx, type, LUA_MININTEGER, LUA_MAXINTEGER, &n)) return false;
            s->bits = Zig64(n);
            return true;
        case Kind::Bool:
            if (type != LUA_TBOOLEAN) return Fail(c, depth, "bool expected, got %s", TypeOf(L, idx));
            s->bits = lua_toboolean(L, idx) ? 1 : 0;
            return true;
        case Kind::Float:
        case Kind::Double: {
            if (type != LUA_TNUMBER) {
                return Fail(c, depth, "%s expected, got %s", KindName(f.kind), TypeOf(L, idx));
            }
            lua_Number x = lua_tonumber(L, idx);
            if (f.kind == Kind::Float) {
                float v = static_cast<float>(x);
                uint32_t bits;
                std::memcpy(&bits, &v, sizeof bits);
                s->bits = bits;
            } else {
                double v = x;
                std::memcpy(&s->bits, &v, sizeof v);
            }
            return true;
        }
        case Kind::String:
        case Kind::Bytes:
            // Numbers are refused rather than converted. lua_tolstring would turn a number into a
            // string in place, and doing that to a map key would upset the lua_next loop in
            // EncodeMap.
            if (type != LUA_TSTRING) {
                return Fail(c, depth, "%s expected, got %s", KindName(f.kind), TypeOf(L, idx));
            }
            s->text = lua_tolstring(L, idx, &s->size);
            return true;
        case Kind::Enum: {
            if (type == LUA_TSTRING) {
                size_t len;
                const char* name = lua_tolstring(L, idx, &len);
                const int32_t* number = f.enumInfo->FindName(std::string_view(name, len));
                if (!number) {
                    return Fail(c, depth, "'%s' is not a value of enum %s", name,
                                f.enumInfo->desc->full_name().c_str());
                }
                s->bits = static_cast<uint64_t>(static_cast<int64_t>(*number));
                return true;
            }
            if (type != LUA_TNUMBER) {
                return Fail(c, depth, "enum %s name or number expected, got %s", f.enumInfo->desc->full_name().c_str(),
                            TypeOf(L, idx));
            }
            // The number need not be one the enum defines. The decoder hands unknown enum values
            // to scripts as plain integers, and this lets them be encoded again.
            if (!GetInteger(c, depth, f, idx, type, INT32_MIN, INT32_MAX, &n)) return false;
            s->bits = static_cast<uint64_t>(n);
            return true;
        }
        case Kind::Message:
        case Kind::Group:
            break;
    }
    return Fail(c, depth, "not a scalar field");
}

// Writes the value without a tag, which is what packed elements need; EncodeValue puts the tag in
// front for the rest.
bool PutScalar(Pool& b, const FieldInfo& f, const Scalar& s) {
    switch (f.wireType) {
        case kFixed32:
            return PutFixed(b, s.bits, 4);
        case kFixed64:
            return PutFixed(b, s.bits, 8);
        case kLength:
            return PutBytes(b, s.text, s.size);
        default:
            return PutVarint(b, s.bits);
    }
}

// Declared early because EncodeValue and EncodeMessage call each other for nested messages.
bool EncodeMessage(EncodeCtx& c, const MessageInfo& m, int t, int depth);

// One value of field `f` at `idx`, with its tag. `always` writes a value even
// when it is the default of a field without presence.
bool EncodeValue(EncodeCtx& c, const FieldInfo& f, int idx, int type, bool always, int depth) {
    lua_State* L = c.L;
    Pool& b = *c.out;
    if (f.kind == Kind::Message || f.kind == Kind::Group) {
        if (type != LUA_TTABLE) {
            return Fail(c, depth, "table expected for message %s, got %s", f.message->desc->full_name().c_str(),
                        TypeOf(L, idx));
        }
        // A group has no length prefix: its contents sit between a start tag and an end tag with
        // the same number.
        if (f.kind == Kind::Group) {
            if (!PutTag(b, f.number, kStartGroup)) return OutOfMemory(c);
            if (!EncodeMessage(c, *f.message, idx, depth + 1)) return false;
            return PutTag(b, f.number, kEndGroup) || OutOfMemory(c);
        }
        size_t at;
        if (!PutTag(b, f.number, kLength) || !BeginLength(b, &at)) return OutOfMemory(c);
        return EncodeMessage(c, *f.message, idx, depth + 1) && EndLength(c, at);
    }
    Scalar s;
    if (!GetScalar(c, depth, f, idx, type, &s)) return false;
    // The test looks at bits, not at numeric value, so a float of -0.0 has its sign bit set and is
    // still written. An empty string has zero bits and zero size and is left out.
    if (!always && !f.presence && s.bits == 0 && s.size == 0) return true;
    if (!PutTag(b, f.number, f.wireType) || !PutScalar(b, f, s)) return OutOfMemory(c);
    return true;
}

bool EncodeRepeated(EncodeCtx& c, const FieldInfo& f, int list, int depth) {
    lua_State* L = c.L;
    Pool& b = *c.out;
    if (lua_type(L, list) != LUA_TTABLE) {
        return Fail(c, depth, "table expected for a repeated field, got %s", TypeOf(L, list));
    }
    lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, list));
    // An empty list leaves no trace on the wire, not even an empty packed run. The decoder's
    // FillRepeated gives the script an empty table again.
    if (n == 0) return true;
    PathStep& step = c.path[depth];
    size_t at = 0;
    if (f.packed && (!PutTag(b, f.number, kLength) || !BeginLength(b, &at))) return OutOfMemory(c);
    for (lua_Integer i = 1; i <= n; ++i) {
        step.index = i;
        int type = lua_rawgeti(L, list, i);
        int idx = lua_gettop(L);
        bool ok;
        // The raw length of a table with holes may still count past them, so a nil can turn up
        // here. Skipping it would shift the later elements.
        if (type == LUA_TNIL) {
            ok = Fail(c, depth, "nil in the middle of a repeated field");
        } else if (f.packed) {
            Scalar s;
            ok = GetScalar(c, depth, f, idx, type, &s) && (PutScalar(b, f, s) || OutOfMemory(c));
        } else {
            // `always` is true because a zero or empty element still holds a place in the list:
            // dropping the 0 from {5, 0, 7} would decode as {5, 7}.
            ok = EncodeValue(c, f, idx, type, true, depth);
        }
        lua_pop(L, 1);
        if (!ok) return false;
    }
    step.index = 0;
    return !f.packed || EndLength(c, at);
}

bool EncodeMap(EncodeCtx& c, const FieldInfo& f, int map, int depth) {
    lua_State* L = c.L;
    Pool& b = *c.out;
    if (lua_type(L, map) != LUA_TTABLE) {
        return Fail(c, depth, "table expected for a map field, got %s", TypeOf(L, map));
    }
    // Relies on the entry's field list holding the key first and the value second.
    const FieldInfo& kf = f.message->fields[0];
    const FieldInfo& vf = f.message->fields[1];
    c.path[depth].index = -1;
    lua_pushnil(L);
    while (lua_next(L, map)) {
        // Absolute indices, since encoding a nested message pushes more values above them.
        int key = lua_gettop(L) - 1, value = key + 1;
        size_t at;
        if (!PutTag(b, f.number, kLength) || !BeginLength(b, &at)) return OutOfMemory(c);
        // Each entry is a small message of its own with both parts written, defaults included.
        // Errors in either part are reported under the map field, shown as "[...]".
        if (!EncodeValue(c, kf, key, lua_type(L, key), true, depth) ||
            !EncodeValue(c, vf, value, lua_type(L, value), true, depth) || !EndLength(c, at)) {
            return false;
        }
        // Pops the value but leaves the key, from which lua_next continues. Its order is
        // unspecified, so equal maps may give different bytes.
        lua_pop(L, 1);
    }
    c.path[depth].index = 0;
    return true;
}

// Writes the table at `t`, which must be an absolute index, in the order of m.fields. Keys that
// the message type does not have are never looked at, so they are ignored without an error.
bool EncodeMessage(EncodeCtx& c, const MessageInfo& m, int t, int depth) {
    lua_State* L = c.L;
    if (depth > kMaxDepth) {
        // The step at this depth has not been filled yet, so the error names the field that led
        // here. At depth 0 that gives -1, meaning no path.
        return Fail(c, depth - 1, "messages nested deeper than %d levels (a table that contains itself?)", kMaxDepth);
    }
    // Asked for at each level, because the outer levels keep their field values, and for maps
    // their keys, on the stack during the recursion.
    if (!lua_checkstack(L, 12)) return Fail(c, depth - 1, "out of Lua stack space");
    // Checked before any field of this message is written. On the wire two members would not be an
    // error: the decoder would keep the last and silently lose the other.
    for (const auto& members : m.oneofs) {
        const FieldInfo* set = nullptr;
        for (uint16_t i : members) {
            const FieldInfo& f = m.fields[i];
            lua_rawgeti(L, c.names, f.nameSlot);
            int type = lua_rawget(L, t);
            lua_pop(L, 1);
            if (type == LUA_TNIL) continue;
            if (set) {
                c.path[depth] = {&f, 0};
                return Fail(c, depth, "oneof '%s' has another field set already ('%s')",
                            f.desc->containing_oneof()->name().c_str(), FieldName(*set));
            }
            set = &f;
        }
    }
    for (const FieldInfo& f : m.fields) {
        c.path[depth] = {&f, 0};
        // The read is raw so that it bypasses the defaults metatable of decoded messages: an unset
        // field gives nil here, not its default.
        lua_rawgeti(L, c.names, f.nameSlot);
        int type = lua_rawget(L, t);
        int idx = lua_gettop(L);
        bool ok = true;
        if (type == LUA_TNIL) {
            if (f.required) ok = Fail(c, depth, "required field is missing");
        } else if (f.map) {
            ok = EncodeMap(c, f, idx, depth);
        } else if (f.repeated) {
            ok = EncodeRepeated(c, f, idx, depth);
        } else {
            ok = EncodeValue(c, f, idx, type, false, depth);
        }
        lua_pop(L, 1);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// The result is left in the pool, from its start up to outSize, replacing what an earlier call put
// there. `table` must be an absolute index, as it is used after further pushes. On failure `err`
// holds the message and the pool may hold a partly written one.
bool Encode(lua_State* L, int names, Pool& pool, const MessageInfo& message, int table, char* err) {
    EncodeCtx c{L, names, &pool, err, {}};
    pool.outSize = 0;
    if (lua_type(L, table) != LUA_TTABLE) {
        return Fail(c, -1, "table expected, got %s", TypeOf(L, table));
    }
    return EncodeMessage(c, message, table, 0);
}

}  // namespace script::pb
