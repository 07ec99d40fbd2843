/*
 * Turns serialized descriptor sets into the flat tables that stand in for descriptors during
 * encoding and decoding. Register parses a set, builds its files in dependency order inside pool_,
 * and passes each built file to Index. Index first creates an entry for the enums and messages of
 * the file, then fills in the field tables, whose entries point at one another. Names become slot
 * numbers through AddName, shared by the whole pool. The map keys, name lists and names_ refer to
 * strings owned by the descriptors in pool_ instead of copying them, so they are valid only as
 * long as pool_ is.
 */
#include "script/protobuf/pb_schema.h"

#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>

namespace gp = google::protobuf;

namespace script::pb {

namespace {

// One failed build can report several errors. The first is kept, as "file: element: message", and
// the element is left out when it is empty.
class FirstError : public gp::DescriptorPool::ErrorCollector {
public:
    std::string text;
    void AddError(const std::string& filename, const std::string& element, const gp::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) return;
        text = filename + ": ";
        if (!element.empty()) text += element + ": ";
        text += message;
    }
};

struct KindOf {
    Kind kind;
    uint8_t wireType;
};

// The wire type is that of a single value; whether a repeated field is packed is recorded
// separately in BuildFields. Kinds that share a wire type stay distinct because their bits are
// read differently: sint32 is zigzag varint, int32 is plain varint.
KindOf KindFor(gp::FieldDescriptor::Type type) {
    using F = gp::FieldDescriptor;
    switch (type) {
        case F::TYPE_INT32:
            return {Kind::Int32, kVarint};
        case F::TYPE_INT64:
            return {Kind::Int64, kVarint};
        case F::TYPE_UINT32:
            return {Kind::UInt32, kVarint};
        case F::TYPE_UINT64:
            return {Kind::UInt64, kVarint};
        case F::TYPE_SINT32:
            return {Kind::SInt32, kVarint};
        case F::TYPE_SINT64:
            return {Kind::SInt64, kVarint};
        case F::TYPE_FIXED32:
            return {Kind::Fixed32, kFixed32};
        case F::TYPE_FIXED64:
            return {Kind::Fixed64, kFixed64};
        case F::TYPE_SFIXED32:
            return {Kind::SFixed32, kFixed32};
        case F::TYPE_SFIXED64:
            return {Kind::SFixed64, kFixed64};
        case F::TYPE_BOOL:
            return {Kind::Bool, kVarint};
        case F::TYPE_FLOAT:
            return {Kind::Float, kFixed32};
        case F::TYPE_DOUBLE:
            return {Kind::Double, kFixed64};
        case F::TYPE_STRING:
            return {Kind::String, kLength};
        case F::TYPE_BYTES:
            return {Kind::Bytes, kLength};
        case F::TYPE_ENUM:
            return {Kind::Enum, kVarint};
        case F::TYPE_MESSAGE:
            return {Kind::Message, kLength};
        case F::TYPE_GROUP:
            return {Kind::Group, kStartGroup};
    }
    // Reached only for a type value that matches none of the cases.
    return {Kind::Int32, kVarint};
}

// Descriptor full names have no leading dot, so ".pkg.Msg" must become "pkg.Msg" to match a key.
// One dot at most is removed.
std::string_view WithoutDot(std::string_view name) { return !name.empty() && name[0] == '.' ? name.substr(1) : name; }

}  // namespace

const char* KindName(Kind kind) {
    // Indexed by the numeric value of Kind, so the order must match the enum exactly; a new Kind
    // needs its name at the same position.
    static const char* const names[] = {
        "int32",    "int64", "uint32", "uint64", "sint32", "sint64", "fixed32", "fixed64", "sfixed32",
        "sfixed64", "bool",  "float",  "double", "string", "bytes",  "enum",    "message", "group",
    };
    return names[static_cast<int>(kind)];
}

const EnumInfo::Value* EnumInfo::FindNumber(int32_t number) const {
    // Relies on byNumber being sorted and free of duplicates, as IndexEnum leaves it. With numbers
    // 0, 1 and 5, a search for 3 lands on 5, fails the equality test and gives null.
    auto it = std::lower_bound(byNumber.begin(), byNumber.end(), number,
                               [](const Value& v, int32_t n) { return v.number < n; });
    return it != byNumber.end() && it->number == number ? &*it : nullptr;
}

Pool::Pool() : pool_(std::make_unique<gp::DescriptorPool>()) {}

Pool::~Pool() { std::free(out); }

// Doubles the capacity until it fits: with outCap 256, outSize 250 and extra 300, want is 550 and
// the capacity goes through 512 to 1024. The block may move, so pointers into out must be taken
// again afterwards.
bool Pool::Grow(size_t extra) {
    size_t want = outSize + extra;
    size_t cap = outCap ? outCap : 256;
    while (cap < want) cap *= 2;
    char* grown = static_cast<char*>(std::realloc(out, cap));
    // A failed realloc leaves the old block allocated, so out and outCap still describe it
    // correctly.
    if (!grown) return false;
    out = grown;
    outCap = cap;
    return true;
}

// Exceptions from protobuf or the containers end here as -1 with a message. A failure does not
// undo files built earlier in the same call: they stay registered, and a later call with the same
// contents skips them.
int Pool::Register(const char* data, size_t size, std::string& error) noexcept {
    try {
        gp::FileDescriptorSet set;
        // ParseFromArray takes an int, so the size is checked before the cast can cut it short.
        if (size > INT_MAX || !set.ParseFromArray(data, static_cast<int>(size))) {
            error = "not a serialized FileDescriptorSet";
            return -1;
        }
        // A file already registered is skipped when it is the same file, and
        // refused when another file went by that name.
        std::vector<const gp::FileDescriptorProto*> pending;
        for (const auto& file : set.file()) {
            auto known = fileBytes_.find(file.name());
            if (known == fileBytes_.end()) {
                pending.push_back(&file);
            } else if (known->second != file.SerializeAsString()) {
                error = "file '" + file.name() + "' is already registered with different contents";
                return -1;
            }
        }
        // protoc writes dependencies first; other writers may not, so build
        // whatever has its imports in place until nothing more can be built.
        int added = 0;
        bool progress = true;
        // Each pass builds what has become ready. For a set listing a (imports b), b (imports c),
        // c: the first pass builds c, the second b, the third a. A pass that builds nothing ends
        // the loop, which covers both missing imports and import cycles.
        while (!pending.empty() && progress) {
            progress = false;
            for (size_t i = 0; i < pending.size();) {
                const gp::FileDescriptorProto& proto = *pending[i];
                bool ready = std::all_of(proto.dependency().begin(), proto.dependency().end(),
                                         [&](const std::string& dep) { return fileBytes_.count(dep) > 0; });
                if (!ready) {
                    ++i;
                    continue;
                }
                // proto refers to the message inside set, not to the pending entry, so it survives
                // the erase. i stays put because the next entry has moved into its place.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                progress = true;
                std::string bytes = proto.SerializeAsString();
                auto known = fileBytes_.find(proto.name());
                if (known != fileBytes_.end()) {  // listed twice in the set
                    // Both copies got into pending because neither was registered during the first
                    // scan. The second is dropped without being counted.
                    if (known->second == bytes) continue;
                    error = "file '" + proto.name() + "' appears twice with different contents";
                    return -1;
                }
                FirstError errors;
                const gp::FileDescriptor* file = pool_->BuildFileCollectingErrors(proto, &errors);
                if (!file) {
                    error = errors.text.empty() ? "cannot build '" + proto.name() + "'" : errors.text;
                    return -1;
                }
                // Recording the file also satisfies the import check for entries still pending.
                fileBytes_.emplace(proto.name(), std::move(bytes));
                Index(file);
                ++added;
            }
        }
        if (!pending.empty()) {
            const gp::FileDescriptorProto& proto = *pending.front();
            // The last pass found every remaining entry unready, so the first one has an import
            // that is not registered, and this loop returns. In a cycle, the import named may
            // itself be in the set.
            for (const std::string& dep : proto.dependency()) {
                if (!fileBytes_.count(dep)) {
                    error = "file '" + proto.name() + "' imports '" + dep +
                            "', which is neither registered nor buildable from the set";
                    return -1;
                }
            }
        }
        return added;
    } catch (const std::exception& e) {
        error = e.what();
        return -1;
    } catch (...) {
        error = "unexpected failure";
        return -1;
    }
}

void Pool::Index(const gp::FileDescriptor* file) {
    // Enums and messages must all be in the maps before BuildFields runs, since it looks them up
    // with at(), which throws when a name is absent. Types from imports are there already, because
    // imports are built and indexed first.
    for (int i = 0; i < file->enum_type_count(); ++i) IndexEnum(file->enum_type(i));
    for (int i = 0; i < file->message_type_count(); ++i) IndexMessage(file->message_type(i));
    // Shells first, fields second: a field may name any message of the file.
    std::vector<const gp::Descriptor*> stack;
    for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
    while (!stack.empty()) {
        const gp::Descriptor* desc = stack.back();
        stack.pop_back();
        for (int i = 0; i < desc->nested_type_count(); ++i) stack.push_back(desc->nested_type(i));
        MessageInfo& info = *messages_.at(desc->full_name());
        BuildFields(info);
        // The raw pointer stays good when messages_ rehashes, because the map holds each
        // MessageInfo through a unique_ptr.
        if (info.hasDefaults) pendingDefaults_.push_back(&info);
    }
    auto byName = [](const std::string* a, const std::string* b) { return *a < *b; };
    std::sort(messageList_.begin(), messageList_.end(), byName);
    std::sort(enumList_.begin(), enumList_.end(), byName);
}

void Pool::IndexMessage(const gp::Descriptor* desc) {
    auto info = std::make_unique<MessageInfo>();
    info->desc = desc;
    info->mapEntry = desc->options().map_entry();
    // Map entries are left out of the list but still go into messages_, where BuildFields finds
    // them for map fields.
    if (!info->mapEntry) messageList_.push_back(&desc->full_name());
    messages_.emplace(desc->full_name(), std::move(info));
    for (int i = 0; i < desc->enum_type_count(); ++i) IndexEnum(desc->enum_type(i));
    for (int i = 0; i < desc->nested_type_count(); ++i) IndexMessage(desc->nested_type(i));
}

void Pool::IndexEnum(const gp::EnumDescriptor* desc) {
    auto info = std::make_unique<EnumInfo>();
    info->desc = desc;
    for (int i = 0; i < desc->value_count(); ++i) {
        const gp::EnumValueDescriptor* value = desc->value(i);
        info->byNumber.push_back({value->number(), AddName(value->name())});
        info->byName.emplace(value->name(), value->number());
    }
    // Stability makes the first declared alias win. A=1, B=0, C=1 sorts to B, A, C, and unique
    // then drops C; byName still resolves all three.
    std::stable_sort(info->byNumber.begin(), info->byNumber.end(),
                     [](const EnumInfo::Value& a, const EnumInfo::Value& b) { return a.number < b.number; });
    info->byNumber.erase(
        std::unique(info->byNumber.begin(), info->byNumber.end(),
                    [](const EnumInfo::Value& a, const EnumInfo::Value& b) { return a.number == b.number; }),
        info->byNumber.end());
    enumList_.push_back(&desc->full_name());
    enums_.emplace(desc->full_name(), std::move(info));
}

void Pool::BuildFields(MessageInfo& info) {
    const gp::Descriptor* desc = info.desc;
    info.fields.reserve(static_cast<size_t>(desc->field_count()));
    for (int i = 0; i < desc->field_count(); ++i) {
        const gp::FieldDescriptor* fd = desc->field(i);
        FieldInfo f;
        f.number = static_cast<uint32_t>(fd->number());
        KindOf k = KindFor(fd->type());
        f.kind = k.kind;
        f.wireType = k.wireType;
        f.repeated = fd->is_repeated();
        f.map = fd->is_map();
        f.packable = fd->is_packable();
        f.packed = fd->is_packed();
        f.presence = fd->has_presence();
        f.required = fd->is_required();
        // The synthetic oneof behind a proto3 optional field is not returned here, so such a field
        // keeps oneof at -1.
        if (const gp::OneofDescriptor* oneof = fd->real_containing_oneof()) {
            f.oneof = static_cast<int16_t>(oneof->index());
        }
        f.nameSlot = AddName(fd->name());
        f.desc = fd;
        if (fd->message_type()) f.message = messages_.at(fd->message_type()->full_name()).get();
        if (fd->enum_type()) f.enumInfo = enums_.at(fd->enum_type()->full_name()).get();
        info.hasRequired |= f.required;
        bool scalar = f.kind != Kind::Message && f.kind != Kind::Group;
        // Strings, bytes and enums count as scalars here. One singular scalar outside a real oneof
        // is enough to set the flag.
        info.hasDefaults |= scalar && !f.repeated && f.oneof < 0;
        info.fields.push_back(f);
    }
    if (info.mapEntry) info.hasDefaults = false;  // never handed to scripts
    // Must come before the loops below, which store positions in the sorted order; Find's binary
    // search needs the order too.
    std::sort(info.fields.begin(), info.fields.end(),
              [](const FieldInfo& a, const FieldInfo& b) { return a.number < b.number; });
    // Sized by all declared oneofs, synthetic ones included, so that oneof->index() fits directly;
    // the synthetic lists stay empty.
    info.oneofs.resize(static_cast<size_t>(desc->oneof_decl_count()));
    uint32_t maxNumber = 0;
    for (size_t i = 0; i < info.fields.size(); ++i) {
        const FieldInfo& f = info.fields[i];
        if (f.oneof >= 0) info.oneofs[static_cast<size_t>(f.oneof)].push_back(static_cast<uint16_t>(i));
        if (f.repeated) info.repeatedFields.push_back(static_cast<uint16_t>(i));
        if (f.required) info.requiredFields.push_back(static_cast<uint16_t>(i));
        maxNumber = std::max(maxNumber, f.number);
    }
    // A direct index for the usual small field numbers; sparse high numbers
    // fall back to a binary search.
    if (maxNumber < 1024 && info.fields.size() < 0xffff) {
        // Entries hold position + 1, so 0 means no such field. Fields numbered 1 and 5 give {0, 1,
        // 0, 0, 0, 2}: Find(5) returns fields[1] and Find(3) null. The limit on the field count
        // keeps i + 1 within uint16_t.
        info.dense.assign(maxNumber + 1, 0);
        for (size_t i = 0; i < info.fields.size(); ++i) {
            info.dense[info.fields[i].number] = static_cast<uint16_t>(i + 1);
        }
    }
}

// The view is stored, not copied, so name must live as long as the pool. Equal names in different
// messages or enums share a slot.
int Pool::AddName(std::string_view name) {
    auto it = nameSlots_.find(name);
    if (it != nameSlots_.end()) return it->second;
    names_.push_back(name);
    // Taken after the push, so slots start at 1, as Lua indexes do.
    int slot = static_cast<int>(names_.size());
    nameSlots_.emplace(name, slot);
    return slot;
}

// Returns null for an unknown name. Map entry types can be found here too, though MessageNames
// leaves them out.
const MessageInfo* Pool::FindMessage(std::string_view name) const noexcept {
    auto it = messages_.find(WithoutDot(name));
    return it == messages_.end() ? nullptr : it->second.get();
}

const EnumInfo* Pool::FindEnum(std::string_view name) const noexcept {
    auto it = enums_.find(WithoutDot(name));
    return it == enums_.end() ? nullptr : it->second.get();
}

}  // namespace script::pb
