// What the decoder and the encoder share of the wire format.
#pragma once

#include "script/protobuf/pb_schema.h"

#include <cstdint>

namespace script::pb {

// The bytes a value takes as a varint.
inline int VarintSize(uint64_t v) {
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

// The field's name as its message declares it, for error messages.
inline const char* FieldName(const FieldInfo& f) { return f.desc->name().c_str(); }

}  // namespace script::pb
