// The type pool behind "protobuf.c": the descriptors registered in one Lua
// state, and for every message a flat field table that the codec walks
// instead of the descriptors (field number -> handler, names as slots of a
// Lua table so the codec never hashes a field name).
//
// Nothing here touches Lua; the module glue (protobuf_c.cpp) mirrors the
// names and defaults into the state after each registration.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace script::pb {

// One kind per way a value is read and written.
enum class Kind : uint8_t {
    Int32,
    Int64,
    UInt32,
    UInt64,
    SInt32,
    SInt64,
    Fixed32,
    Fixed64,
    SFixed32,
    SFixed64,
    Bool,
    Float,
    Double,
    String,
    Bytes,
    Enum,
    Message,
    Group,
};

// Wire types of the encoding.
enum WireType : uint8_t {
    kVarint = 0,
    kFixed64 = 1,
    kLength = 2,
    kStartGroup = 3,
    kEndGroup = 4,
    kFixed32 = 5,
};

const char* KindName(Kind kind);

struct MessageInfo;
struct EnumInfo;

struct FieldInfo {
    uint32_t number = 0;
    Kind kind = Kind::Int32;
    uint8_t wireType = kVarint;  // wire type of one value (not of a packed run)
    bool repeated = false;       // also set for maps
    bool map = false;
    bool packable = false;  // decode accepts the packed form
    bool packed = false;    // encode writes the packed form
    bool presence = false;  // explicit presence: written whenever set
    bool required = false;
    int16_t oneof = -1;                    // index into MessageInfo::oneofs, -1 if none
    int nameSlot = 0;                      // slot of the field name in the names table
    const MessageInfo* message = nullptr;  // Message, Group, or the map entry
    const EnumInfo* enumInfo = nullptr;
    const google::protobuf::FieldDescriptor* desc = nullptr;
};

struct MessageInfo {
    const google::protobuf::Descriptor* desc = nullptr;
    std::vector<FieldInfo> fields;              // ascending field number
    std::vector<std::vector<uint16_t>> oneofs;  // member indexes into fields
    std::vector<uint16_t> dense;                // number -> index + 1, small numbers
    std::vector<uint16_t> repeatedFields;       // repeated and map fields: always tables
    std::vector<uint16_t> requiredFields;
    bool mapEntry = false;
    bool hasRequired = false;
    bool hasDefaults = false;  // gets a defaults metatable
    int metaSlot = 0;          // its (negative) slot, 0 if none yet

    const FieldInfo* Find(uint32_t number) const {
        if (number < dense.size()) {
            uint16_t i = dense[number];
            return i ? &fields[i - 1] : nullptr;
        }
        size_t lo = 0, hi = fields.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (fields[mid].number < number) lo = mid + 1;
            else hi = mid;
        }
        return lo < fields.size() && fields[lo].number == number ? &fields[lo] : nullptr;
    }
};

struct EnumInfo {
    const google::protobuf::EnumDescriptor* desc = nullptr;
    struct Value {
        int32_t number;
        int nameSlot;
    };
    std::vector<Value> byNumber;  // ascending; the first name wins for aliases
    std::unordered_map<std::string_view, int32_t> byName;

    const Value* FindNumber(int32_t number) const;
    const int32_t* FindName(std::string_view name) const {
        auto it = byName.find(name);
        return it == byName.end() ? nullptr : &it->second;
    }
};

// Hashing for lookups by std::string_view without building a std::string.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Adds the files of a serialized FileDescriptorSet. Returns the number of
    // files newly added, or -1 with a message in `error`. Never throws.
    int Register(const char* data, size_t size, std::string& error) noexcept;

    // Full names, with or without the leading dot.
    const MessageInfo* FindMessage(std::string_view name) const noexcept;
    const EnumInfo* FindEnum(std::string_view name) const noexcept;

    // Names the Lua side must intern, by slot (slot = index + 1).
    const std::vector<std::string_view>& names() const { return names_; }
    // Messages whose defaults metatable the Lua side has yet to build.
    std::vector<MessageInfo*>& pendingDefaults() { return pendingDefaults_; }
    size_t namesInterned = 0;  // kept by the Lua side
    int metatables = 0;        // defaults metatables built, kept by the Lua side

    // Sorted full names of the registered messages (map entries left out)
    // and enums; the strings live as long as the pool.
    const std::vector<const std::string*>& MessageNames() const { return messageList_; }
    const std::vector<const std::string*>& EnumNames() const { return enumList_; }

    // Scratch output of encode, kept across calls so steady-state encoding
    // does not allocate. Plain malloc'd memory: a Lua error may unwind past
    // any code that writes it.
    char* out = nullptr;
    size_t outSize = 0;
    size_t outCap = 0;
    bool Reserve(size_t extra) { return outSize + extra <= outCap || Grow(extra); }

private:
    bool Grow(size_t extra);
    void Index(const google::protobuf::FileDescriptor* file);
    void IndexMessage(const google::protobuf::Descriptor* desc);
    void IndexEnum(const google::protobuf::EnumDescriptor* desc);
    void BuildFields(MessageInfo& info);
    int AddName(std::string_view name);

    std::unique_ptr<google::protobuf::DescriptorPool> pool_;
    std::unordered_map<std::string, std::string> fileBytes_;  // registered file -> its proto
    std::unordered_map<std::string_view, std::unique_ptr<MessageInfo>, NameHash, std::equal_to<>> messages_;
    std::unordered_map<std::string_view, std::unique_ptr<EnumInfo>, NameHash, std::equal_to<>> enums_;
    std::vector<std::string_view> names_;
    std::unordered_map<std::string_view, int> nameSlots_;
    std::vector<MessageInfo*> pendingDefaults_;
    std::vector<const std::string*> messageList_;
    std::vector<const std::string*> enumList_;
};

}  // namespace script::pb
