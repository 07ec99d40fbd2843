// Decoding: from the wire bytes straight to Lua tables (see pb_codec.h).
#include "script/protobuf/pb_codec.h"
#include "script/protobuf/pb_wire.h"

#include <lua.hpp>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace script::pb {

namespace {

// ---------------------------------------------------------------------------
// Wire primitives

inline const uint8_t* ReadVarint(const uint8_t* p, const uint8_t* end, uint64_t* out) {
    if (p < end && *p < 0x80) {
        *out = *p;
        return p + 1;
    }
    uint64_t value = 0;
    for (int shift = 0; shift < 70 && p < end; shift += 7) {
        uint8_t b = *p++;
        value |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (b < 0x80) {
            *out = value;
            return p;
        }
    }
    return nullptr;  // truncated, or longer than ten bytes
}

inline uint32_t Load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t Load64(const uint8_t* p) {
    return static_cast<uint64_t>(Load32(p)) | static_cast<uint64_t>(Load32(p + 4)) << 32;
}

// ZigZag back to signed (sint32, sint64).
inline int32_t Unzig32(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1)); }
inline int64_t Unzig64(uint64_t v) { return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1)); }

// ---------------------------------------------------------------------------
// Decoding

struct DecodeCtx {
    lua_State* L;
    int names;
    const uint8_t* begin;
    char* err;
};

const uint8_t* Fail(DecodeCtx& c, const uint8_t* at, const char* fmt, ...) {
    int n = std::snprintf(c.err, kErrorSize, "at byte %td: ", at - c.begin);
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(c.err + n, kErrorSize - static_cast<size_t>(n), fmt, args);
    va_end(args);
    return nullptr;
}

// Reads a length prefix and checks that the bytes it announces are there.
inline const uint8_t* ReadLength(DecodeCtx& c, const uint8_t* p, const uint8_t* end, const uint8_t** sub_end) {
    const uint8_t* at = p;
    uint64_t len;
    if (!(p = ReadVarint(p, end, &len))) return Fail(c, at, "malformed length");
    if (len > static_cast<uint64_t>(end - p)) {
        return Fail(c, at, "length %" PRIu64 " runs past the end of the input", len);
    }
    *sub_end = p + len;
    return p;
}

// Reads a field tag: a field number of 1 to 2^29 - 1 and a wire type.
inline const uint8_t* ReadTag(DecodeCtx& c, const uint8_t* p, const uint8_t* end, uint32_t* number, uint32_t* wt) {
    const uint8_t* at = p;
    uint64_t tag;
    if (!(p = ReadVarint(p, end, &tag))) return Fail(c, at, "malformed field tag");
    if (tag > UINT32_MAX || tag >> 3 == 0) return Fail(c, at, "invalid field number");
    *number = static_cast<uint32_t>(tag >> 3);
    *wt = static_cast<uint32_t>(tag & 7);
    return p;
}

const uint8_t* SkipField(DecodeCtx& c, const uint8_t* p, const uint8_t* end, uint32_t wt, uint32_t number, int depth);

const uint8_t* SkipGroup(DecodeCtx& c, const uint8_t* p, const uint8_t* end, uint32_t number, int depth) {
    if (depth > kMaxDepth) return Fail(c, p, "groups nested deeper than %d levels", kMaxDepth);
    while (p < end) {
        const uint8_t* at = p;
        uint32_t inner = 0, wt = 0;
        if (!(p = ReadTag(c, p, end, &inner, &wt))) return nullptr;
        if (wt == kEndGroup) {
            if (inner == number) return p;
            return Fail(c, at, "end-group tag %u does not close group %u", inner, number);
        }
        if (!(p = SkipField(c, p, end, wt, inner, depth))) return nullptr;
    }
    return Fail(c, p, "group %u is not closed", number);
}

const uint8_t* SkipField(DecodeCtx& c, const uint8_t* p, const uint8_t* end, uint32_t wt, uint32_t number, int depth) {
    switch (wt) {
        case kVarint: {
            uint64_t v;
            const uint8_t* next = ReadVarint(p, end, &v);
            return next ? next : Fail(c, p, "malformed varint in field %u", number);
        }
        case kFixed64:
            return end - p >= 8 ? p + 8 : Fail(c, p, "truncated 64-bit value in field %u", number);
        case kFixed32:
            return end - p >= 4 ? p + 4 : Fail(c, p, "truncated 32-bit value in field %u", number);
        case kLength: {
            const uint8_t* sub_end = nullptr;
            return ReadLength(c, p, end, &sub_end) ? sub_end : nullptr;
        }
        case kStartGroup:
            return SkipGroup(c, p, end, number, depth + 1);
        default:
            return Fail(c, p, "invalid wire type %u in field %u", wt, number);
    }
}

// Pushes one value of a scalar, enum, string or bytes field.
const uint8_t* PushScalar(DecodeCtx& c, const FieldInfo& f, const uint8_t* p, const uint8_t* end) {
    lua_State* L = c.L;
    switch (f.kind) {
        case Kind::Int32:
        case Kind::Int64:
        case Kind::UInt32:
        case Kind::UInt64:
        case Kind::SInt32:
        case Kind::SInt64:
        case Kind::Bool:
        case Kind::Enum: {
            const uint8_t* at = p;
            uint64_t v;
            if (!(p = ReadVarint(p, end, &v))) return Fail(c, at, "malformed varint in field '%s'", FieldName(f));
            // Out-of-range values are cut to the field's width, as every
            // protobuf runtime does.
            switch (f.kind) {
                case Kind::Int32:
                    lua_pushinteger(L, static_cast<int32_t>(v));
                    break;
                case Kind::UInt32:
                    lua_pushinteger(L, static_cast<uint32_t>(v));
                    break;
                case Kind::SInt32:
                    lua_pushinteger(L, Unzig32(static_cast<uint32_t>(v)));
                    break;
                case Kind::SInt64:
                    lua_pushinteger(L, Unzig64(v));
                    break;
                case Kind::Bool:
                    lua_pushboolean(L, v != 0);
                    break;
                case Kind::Enum: {
                    int32_t n = static_cast<int32_t>(v);
                    if (const EnumInfo::Value* value = f.enumInfo->FindNumber(n)) {
                        lua_rawgeti(L, c.names, value->nameSlot);
                    } else {
                        lua_pushinteger(L, n);
                    }
                    break;
                }
                default:
                    lua_pushinteger(L, static_cast<lua_Integer>(v));
                    break;  // int64, uint64
            }
            return p;
        }
        case Kind::Fixed32:
        case Kind::SFixed32:
        case Kind::Float: {
            if (end - p < 4) return Fail(c, p, "truncated 32-bit value in field '%s'", FieldName(f));
            uint32_t v = Load32(p);
            if (f.kind == Kind::Float) {
                float x;
                std::memcpy(&x, &v, sizeof x);
                lua_pushnumber(L, static_cast<lua_Number>(x));
            } else if (f.kind == Kind::Fixed32) {
                lua_pushinteger(L, static_cast<lua_Integer>(v));
            } else {
                lua_pushinteger(L, static_cast<int32_t>(v));
            }
            return p + 4;
        }
        case Kind::Fixed64:
        case Kind::SFixed64:
        case Kind::Double: {
            if (end - p < 8) return Fail(c, p, "truncated 64-bit value in field '%s'", FieldName(f));
            uint64_t v = Load64(p);
            if (f.kind == Kind::Double) {
                double x;
                std::memcpy(&x, &v, sizeof x);
                lua_pushnumber(L, x);
            } else {
                lua_pushinteger(L, static_cast<lua_Integer>(v));
            }
            return p + 8;
        }
        case Kind::String:
        case Kind::Bytes: {
            const uint8_t* sub_end = nullptr;
            if (!(p = ReadLength(c, p, end, &sub_end))) return nullptr;
            lua_pushlstring(L, reinterpret_cast<const char*>(p), static_cast<size_t>(sub_end - p));
            return sub_end;
        }
        case Kind::Message:
        case Kind::Group:
            break;
    }
    return Fail(c, p, "field '%s' is not a scalar", FieldName(f));
}

// A fresh message table with its defaults metatable, with room for the
// fields that `bytes` of input can hold (two bytes at least each), so a
// message type with many fields costs little when few are sent.
void NewMessage(DecodeCtx& c, const MessageInfo& m, ptrdiff_t bytes) {
    lua_State* L = c.L;
    size_t room = std::min(m.fields.size(), static_cast<size_t>(bytes / 2));
    lua_createtable(L, 0, static_cast<int>(room));
    if (m.metaSlot) {
        lua_rawgeti(L, c.names, m.metaSlot);
        lua_setmetatable(L, -2);
    }
}

// Gives every repeated and map field that got nothing an empty table, so
// scripts can take `#msg.items` without a check. Done after the fields, so
// the lists that did arrive were created at their final size.
void FillRepeated(DecodeCtx& c, const MessageInfo& m, int t) {
    lua_State* L = c.L;
    for (uint16_t i : m.repeatedFields) {
        lua_rawgeti(L, c.names, m.fields[i].nameSlot);
        int type = lua_rawget(L, t);
        lua_pop(L, 1);
        if (type != LUA_TNIL) continue;
        lua_rawgeti(L, c.names, m.fields[i].nameSlot);
        lua_createtable(L, 0, 0);
        lua_rawset(L, t);
    }
}

// Pushes the table of field `f` in table `t` (absolute), creating it there
// first, with room for `size` elements, if it holds none.
void PushContainer(DecodeCtx& c, int t, const FieldInfo& f, int size) {
    lua_State* L = c.L;
    lua_rawgeti(L, c.names, f.nameSlot);
    if (lua_rawget(L, t) == LUA_TTABLE) return;
    lua_pop(L, 1);
    if (f.map) lua_createtable(L, 0, size);
    else lua_createtable(L, size, 0);
    lua_rawgeti(L, c.names, f.nameSlot);
    lua_pushvalue(L, -2);
    lua_rawset(L, t);
}

// Number of values in a packed run.
int CountPacked(const FieldInfo& f, const uint8_t* p, const uint8_t* end) {
    size_t bytes = static_cast<size_t>(end - p);
    size_t n = 0;
    if (f.wireType == kFixed32) {
        n = bytes / 4;
    } else if (f.wireType == kFixed64) {
        n = bytes / 8;
    } else {
        for (; p < end; ++p) n += *p < 0x80;
    }
    return static_cast<int>(std::min<size_t>(n, 1 << 16));
}

// Number of elements in a run of unpacked values with the same `tag`, the
// first one starting at `p` (its tag read already). A guess for sizing the
// list: it stops early at anything malformed and leaves the errors to the
// decoding itself.
int CountRun(const FieldInfo& f, uint64_t tag, const uint8_t* p, const uint8_t* end) {
    int n = 0;
    while (p < end && n < (1 << 16)) {
        uint64_t v;
        switch (f.wireType) {
            case kVarint:
                if (!(p = ReadVarint(p, end, &v))) return n + 1;
                break;
            case kFixed32:
                if (end - p < 4) return n + 1;
                p += 4;
                break;
            case kFixed64:
                if (end - p < 8) return n + 1;
                p += 8;
                break;
            case kLength:
                if (!(p = ReadVarint(p, end, &v)) || v > static_cast<uint64_t>(end - p)) return n + 1;
                p += v;
                break;
            default:
                return n + 1;  // groups: not worth a scan
        }
        ++n;
        if (p >= end || !(p = ReadVarint(p, end, &v)) || v != tag) break;
    }
    return n;
}

const uint8_t* DecodeFields(DecodeCtx& c, const MessageInfo& m, int t, const uint8_t* p, const uint8_t* end,
                            uint32_t group, int depth);

bool CheckRequired(DecodeCtx& c, const MessageInfo& m, int t, const uint8_t* at) {
    for (uint16_t i : m.requiredFields) {
        lua_rawgeti(c.L, c.names, m.fields[i].nameSlot);
        int type = lua_rawget(c.L, t);
        lua_pop(c.L, 1);
        if (type == LUA_TNIL) {
            Fail(c, at, "required field '%s.%s' is missing", m.desc->full_name().c_str(), FieldName(m.fields[i]));
            return false;
        }
    }
    return true;
}

// Decodes a message (or a group, when `group` is its field number) into the
// table on top of the stack, then completes and checks that table.
const uint8_t* DecodeInto(DecodeCtx& c, const MessageInfo& m, const uint8_t* p, const uint8_t* end, uint32_t group,
                          int depth) {
    if (depth > kMaxDepth) return Fail(c, p, "messages nested deeper than %d levels", kMaxDepth);
    if (!lua_checkstack(c.L, 12)) return Fail(c, p, "out of Lua stack space");
    int t = lua_gettop(c.L);
    const uint8_t* after = DecodeFields(c, m, t, p, end, group, depth);
    if (!after) return nullptr;
    if (!m.repeatedFields.empty()) FillRepeated(c, m, t);
    if (m.hasRequired && !CheckRequired(c, m, t, p)) return nullptr;
    return after;
}

// Decodes a value of a message or group field into the table already at
// `key` in `t` when there is one (a repeated occurrence merges, as protobuf
// wants), else into a new one.
const uint8_t* DecodeSubMessage(DecodeCtx& c, const FieldInfo& f, int t, const uint8_t* p, const uint8_t* end,
                                int depth) {
    lua_State* L = c.L;
    const uint8_t* sub_end = end;
    uint32_t group = 0;
    if (f.kind == Kind::Group) {
        group = f.number;
    } else if (!(p = ReadLength(c, p, end, &sub_end))) {
        return nullptr;
    }
    lua_rawgeti(L, c.names, f.nameSlot);
    if (lua_rawget(L, t) != LUA_TTABLE) {
        lua_pop(L, 1);
        NewMessage(c, *f.message, sub_end - p);
        lua_rawgeti(L, c.names, f.nameSlot);
        lua_pushvalue(L, -2);
        lua_rawset(L, t);
    }
    const uint8_t* after = DecodeInto(c, *f.message, p, sub_end, group, depth + 1);
    lua_pop(L, 1);
    if (!after) return nullptr;
    return f.kind == Kind::Group ? after : sub_end;
}

// Pushes one element of a repeated message or group field.
const uint8_t* PushElementMessage(DecodeCtx& c, const FieldInfo& f, const uint8_t* p, const uint8_t* end, int depth) {
    if (f.kind == Kind::Group) {
        NewMessage(c, *f.message, end - p);
        return DecodeInto(c, *f.message, p, end, f.number, depth + 1);
    }
    const uint8_t* sub_end = nullptr;
    if (!(p = ReadLength(c, p, end, &sub_end))) return nullptr;
    NewMessage(c, *f.message, sub_end - p);
    return DecodeInto(c, *f.message, p, sub_end, 0, depth + 1) ? sub_end : nullptr;
}

void PushDefault(DecodeCtx& c, const FieldInfo& f) {
    lua_State* L = c.L;
    switch (f.kind) {
        case Kind::Bool:
            lua_pushboolean(L, 0);
            break;
        case Kind::Float:
        case Kind::Double:
            lua_pushnumber(L, 0);
            break;
        case Kind::String:
        case Kind::Bytes:
            lua_pushliteral(L, "");
            break;
        case Kind::Enum: {
            const EnumInfo& e = *f.enumInfo;
            int32_t first = e.desc->value(0)->number();
            const EnumInfo::Value* v = e.FindNumber(first);
            lua_rawgeti(L, c.names, v->nameSlot);
            break;
        }
        case Kind::Message:
        case Kind::Group:
            NewMessage(c, *f.message, 0);
            FillRepeated(c, *f.message, lua_gettop(L));
            break;
        default:
            lua_pushinteger(L, 0);
            break;
    }
}

// One map entry: key 1 and value 2, either possibly missing (then its
// default), in any order, repeated (the last wins).
const uint8_t* DecodeMapEntry(DecodeCtx& c, const FieldInfo& f, int t, const uint8_t* p, const uint8_t* end,
                              int depth) {
    lua_State* L = c.L;
    const MessageInfo& entry = *f.message;
    const FieldInfo* kf = entry.Find(1);
    const FieldInfo* vf = entry.Find(2);
    const uint8_t* sub_end = nullptr;
    if (!(p = ReadLength(c, p, end, &sub_end))) return nullptr;
    if (depth + 1 > kMaxDepth) return Fail(c, p, "messages nested deeper than %d levels", kMaxDepth);
    if (!lua_checkstack(L, 12)) return Fail(c, p, "out of Lua stack space");
    PushContainer(c, t, f, 0);
    int map = lua_gettop(L);
    lua_pushnil(L);
    lua_pushnil(L);
    int key = map + 1, value = map + 2;
    while (p < sub_end) {
        const uint8_t* at = p;
        uint32_t number = 0, wt = 0;
        if (!(p = ReadTag(c, p, sub_end, &number, &wt))) return nullptr;
        const FieldInfo* which = number == 1 ? kf : number == 2 ? vf : nullptr;
        if (!which || wt != which->wireType) {
            if (wt == kEndGroup) return Fail(c, at, "unexpected end-group tag %u", number);
            if (!(p = SkipField(c, p, sub_end, wt, number, depth + 1))) return nullptr;
            continue;
        }
        if (which->kind == Kind::Message) {
            const uint8_t* val_end = nullptr;
            if (!(p = ReadLength(c, p, sub_end, &val_end))) return nullptr;
            if (lua_type(L, value) != LUA_TTABLE) {
                NewMessage(c, *which->message, val_end - p);
                lua_replace(L, value);
            }
            lua_pushvalue(L, value);
            if (!DecodeInto(c, *which->message, p, val_end, 0, depth + 2)) return nullptr;
            lua_pop(L, 1);
            p = val_end;
        } else {
            if (!(p = PushScalar(c, *which, p, sub_end))) return nullptr;
            lua_replace(L, which == kf ? key : value);
        }
    }
    if (lua_isnil(L, key)) {
        PushDefault(c, *kf);
        lua_replace(L, key);
    }
    if (lua_isnil(L, value)) {
        PushDefault(c, *vf);
        lua_replace(L, value);
        // An absent message value is an empty message: its required fields
        // are missing here as anywhere else (and it could not be encoded).
        if (vf->kind == Kind::Message && !CheckRequired(c, *vf->message, value, sub_end)) return nullptr;
    }
    lua_rawset(L, map);
    lua_pop(L, 1);
    return sub_end;
}

// Everything of one field occurrence whose tag has been read.
const uint8_t* DecodeField(DecodeCtx& c, const MessageInfo& m, const FieldInfo& f, int t, const uint8_t* p,
                           const uint8_t* end, uint32_t wt, int depth) {
    lua_State* L = c.L;
    if (f.map) {
        if (wt != kLength) return SkipField(c, p, end, wt, f.number, depth);
        return DecodeMapEntry(c, f, t, p, end, depth);
    }
    if (f.repeated) {
        bool packed = wt == kLength && f.packable;
        if (!packed && wt != f.wireType) return SkipField(c, p, end, wt, f.number, depth);
        uint64_t tag = (static_cast<uint64_t>(f.number) << 3) | wt;
        const uint8_t* run_end = nullptr;
        if (packed && !(p = ReadLength(c, p, end, &run_end))) return nullptr;
        PushContainer(c, t, f, packed ? CountPacked(f, p, run_end) : CountRun(f, tag, p, end));
        int list = lua_gettop(L);
        lua_Integer n = static_cast<lua_Integer>(lua_rawlen(L, list));
        if (packed) {
            while (p < run_end) {
                if (!(p = PushScalar(c, f, p, run_end))) return nullptr;
                lua_rawseti(L, list, ++n);
            }
        } else {
            // Unpacked elements usually follow each other: take the whole run
            // here instead of looking the list up again for each.
            for (;;) {
                bool sub = f.kind == Kind::Message || f.kind == Kind::Group;
                p = sub ? PushElementMessage(c, f, p, end, depth) : PushScalar(c, f, p, end);
                if (!p) return nullptr;
                lua_rawseti(L, list, ++n);
                uint64_t next;
                const uint8_t* after = p < end ? ReadVarint(p, end, &next) : nullptr;
                if (!after || next != tag) break;
                p = after;
            }
        }
        lua_pop(L, 1);
        return p;
    }
    if (wt != f.wireType) return SkipField(c, p, end, wt, f.number, depth);
    if (f.kind == Kind::Message || f.kind == Kind::Group) {
        p = DecodeSubMessage(c, f, t, p, end, depth);
    } else {
        lua_rawgeti(L, c.names, f.nameSlot);
        if (!(p = PushScalar(c, f, p, end))) return nullptr;
        lua_rawset(L, t);
    }
    if (p && f.oneof >= 0) {
        // The last member of a oneof on the wire is the one that is set.
        for (uint16_t i : m.oneofs[static_cast<size_t>(f.oneof)]) {
            const FieldInfo& other = m.fields[i];
            if (&other == &f) continue;
            lua_rawgeti(L, c.names, other.nameSlot);
            lua_pushnil(L);
            lua_rawset(L, t);
        }
    }
    return p;
}

const uint8_t* DecodeFields(DecodeCtx& c, const MessageInfo& m, int t, const uint8_t* p, const uint8_t* end,
                            uint32_t group, int depth) {
    while (p < end) {
        const uint8_t* at = p;
        uint32_t number = 0, wt = 0;
        if (!(p = ReadTag(c, p, end, &number, &wt))) return nullptr;
        if (wt == kEndGroup) {
            if (group && number == group) return p;
            return Fail(c, at, "unexpected end-group tag %u", number);
        }
        const FieldInfo* f = m.Find(number);
        p = f ? DecodeField(c, m, *f, t, p, end, wt, depth) : SkipField(c, p, end, wt, number, depth);
        if (!p) return nullptr;
    }
    if (group) return Fail(c, p, "group %u is not closed", group);
    return p;
}

}  // namespace

bool Decode(lua_State* L, int names, const MessageInfo& message, const char* data, size_t size, char* err) {
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(data);
    DecodeCtx c{L, names, begin, err};
    if (!lua_checkstack(L, 12)) {
        Fail(c, begin, "out of Lua stack space");
        return false;
    }
    NewMessage(c, message, static_cast<ptrdiff_t>(size));
    return DecodeInto(c, message, begin, begin + size, 0, 0) != nullptr;
}

}  // namespace script::pb
