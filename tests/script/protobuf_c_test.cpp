// The "protobuf.c" module against libprotobuf itself: the .proto files under
// tests/script/protos are compiled in-process, registered with the module,
// and every wire check goes both ways through DynamicMessage.
#include "script/protobuf/protobuf_c.h"

#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <lua.hpp>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <set>
#include <string>

namespace gp = google::protobuf;

namespace {

// Turns each error from compiling the test protos into a test failure. It is non-fatal, so the
// importer goes on and can report further errors.
class FailOnError : public gp::compiler::MultiFileErrorCollector {
public:
    // The importer counts lines and columns from 0, so a position printed here is one less than an
    // editor shows.
    void AddError(const std::string& file, int line, int column, const std::string& message) override {
        ADD_FAILURE() << file << ":" << line << ":" << column << ": " << message;
    }
};

// The test protos, compiled once for the whole program.
struct Protos {
    // Declaration order matters: the importer keeps pointers to the tree and the error collector,
    // so both must be built before it and destroyed after it. The factory comes last and so goes
    // first, while the descriptors its messages are built on still exist in the importer's pool.
    gp::compiler::DiskSourceTree tree;
    FailOnError errors;
    std::unique_ptr<gp::compiler::Importer> importer;
    gp::DynamicMessageFactory factory;

    Protos() {
        // The empty virtual path makes this directory the import root, so both
        // Import("kitchen3.proto") and an import of "common.proto" inside a proto resolve here.
        // The macro has to be a string literal, as it is joined to the next literal by the
        // compiler.
        tree.MapPath("", VIRELUNE_SOURCE_DIR "/tests/script/protos");
        importer = std::make_unique<gp::compiler::Importer>(&tree, &errors);
    }

    // What `protoc --include_imports --descriptor_set_out` writes for `files`.
    std::string Set(std::initializer_list<const char*> files) {
        gp::FileDescriptorSet set;
        // Shared by all the requested files, so a common import is written once: kitchen3.proto
        // and legacy2.proto together with common.proto give three files, not four.
        std::set<std::string> seen;
        for (const char* name : files) {
            const gp::FileDescriptor* file = importer->Import(name);
            EXPECT_NE(file, nullptr) << name;
            if (file) Add(file, set, seen);
        }
        return set.SerializeAsString();
    }

    // Writes a file's imports before the file itself, depth first, so a reader can build the set
    // front to back. BadDescriptorSetsFailClearly relies on this order when it erases the first
    // file to lose common.proto. A file already in `seen` adds nothing, which also ends the
    // recursion.
    void Add(const gp::FileDescriptor* file, gp::FileDescriptorSet& set, std::set<std::string>& seen) {
        if (!seen.insert(file->name()).second) return;
        for (int i = 0; i < file->dependency_count(); ++i) Add(file->dependency(i), set, seen);
        file->CopyTo(set.add_file());
    }

    // The prototype belongs to the factory, while the message made from it belongs to the caller
    // and starts with no field set. The message has to be gone before the factory is, which holds
    // here because the factory lives in a static and the messages are locals of the tests.
    std::unique_ptr<gp::Message> New(const std::string& type) {
        const gp::Descriptor* desc = importer->pool()->FindMessageTypeByName(type);
        EXPECT_NE(desc, nullptr) << type;
        return std::unique_ptr<gp::Message>(factory.GetPrototype(desc)->New());
    }

    // A message from its text form, as libprotobuf reads it.
    std::unique_ptr<gp::Message> Parse(const std::string& type, const std::string& text) {
        // TextFormat refuses a message that lacks a required field, so every text passed here has
        // to be complete. RequiredFieldsAreCheckedBothWays needs an incomplete one and therefore
        // uses a parser of its own.
        auto message = New(type);
        EXPECT_TRUE(gp::TextFormat::ParseFromString(text, message.get())) << text;
        return message;
    }

    // Built on first use and kept until the program ends, so the protos are parsed once however
    // many tests run. Sharing is fine between tests because the Lua states get serialized copies
    // of the descriptors and not these objects.
    static Protos& Get() {
        static Protos protos;
        return protos;
    }
};

std::string AllFiles() { return Protos::Get().Set({"kitchen3.proto", "legacy2.proto"}); }

// Lua helpers every test script can use.
const char* kPrelude = R"lua(
pb = require "protobuf.c"
-- Deep equality where integers and floats differ, NaN equals NaN, and an
-- empty table equals an absent one (decode gives every repeated field a table).
local function empty(v) return v == nil or (type(v) == "table" and next(v) == nil) end
function same(a, b)
  if empty(a) and empty(b) then return true end
  if type(a) ~= type(b) then return false end
  if type(a) == "number" then
    if a ~= a then return b ~= b end
    return a == b and math.type(a) == math.type(b)
  end
  if type(a) ~= "table" then return a == b end
  for k, v in pairs(a) do if not same(v, b[k]) then return false end end
  for k, v in pairs(b) do if a[k] == nil and not empty(v) then return false end end
  return true
end
function show(v, seen)
  if type(v) ~= "table" then return type(v) == "string" and string.format("%q", v) or tostring(v) end
  local parts = {}
  for k, x in pairs(v) do parts[#parts + 1] = tostring(k) .. "=" .. show(x) end
  table.sort(parts)
  return "{" .. table.concat(parts, ", ") .. "}"
end
function expect_same(a, b, what)
  if not same(a, b) then error((what or "value") .. ": got " .. show(a) .. ", want " .. show(b), 2) end
end
function expect_error(pattern, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("expected an error matching '" .. pattern .. "'", 2) end
  if not tostring(err):find(pattern, 1, true) then error("error '" .. tostring(err) .. "' lacks '" .. pattern .. "'", 2) end
  return err
end
)lua";

// Each test gets a fresh Lua state with all three descriptor files registered. The static helpers
// take a state as an argument, so tests about registration can work on a second, empty one. Data
// crosses between C++ and Lua as global strings, and the comparisons run on whichever side knows
// the expected value.
class ProtobufC : public ::testing::Test {
protected:
    lua_State* L = nullptr;

    void SetUp() override {
        L = NewState();
        SetBytes("descriptors", AllFiles());
        // register returns how many files were new to this state: kitchen3.proto, legacy2.proto
        // and the common.proto they import.
        Run("assert(pb.register(descriptors) == 3)");
    }
    void TearDown() override { lua_close(L); }

    // Makes a state where the module can be required but no descriptors are registered. The caller
    // closes it.
    static lua_State* NewState() {
        lua_State* state = luaL_newstate();
        luaL_openlibs(state);
        // Putting the open function into package.preload lets `require "protobuf.c"` find it
        // without searching for a library on disk. This has to happen before the prelude runs,
        // since its first statement is that require.
        luaL_getsubtable(state, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
        lua_pushcfunction(state, luaopen_protobuf_c);
        lua_setfield(state, -2, "protobuf.c");
        lua_pop(state, 1);
        EXPECT_EQ(luaL_dostring(state, kPrelude), LUA_OK) << lua_tostring(state, -1);
        return state;
    }

    // Runs a chunk and returns its error text, or an empty string on success, so a test can
    // compare the result with "". Loading and calling each leave one message on the stack when
    // they fail, and the `||` skips the call if loading failed, so a single pop restores the
    // stack. The "=" in the chunk name makes Lua show plain "test" in messages.
    static std::string Try(lua_State* state, const std::string& code) {
        if (luaL_loadbuffer(state, code.data(), code.size(), "=test") != LUA_OK ||
            lua_pcall(state, 0, 0, 0) != LUA_OK) {
            // Copied before the pop, since Lua may collect the string once it is off the stack.
            std::string err = lua_tostring(state, -1);
            lua_pop(state, 1);
            return err;
        }
        return "";
    }

    // The usual way to run Lua checks: an assert or expect_same that fails raises an error, which
    // ends the chunk and becomes a non-fatal failure showing the script.
    void Run(const std::string& code) {
        std::string err = Try(L, code);
        EXPECT_EQ(err, "") << code;
    }

    void SetBytes(const char* name, const std::string& bytes) { SetBytes(L, name, bytes); }

    // Passes the length explicitly because wire bytes may contain zeros, which would end a C
    // string early.
    static void SetBytes(lua_State* state, const char* name, const std::string& bytes) {
        lua_pushlstring(state, bytes.data(), bytes.size());
        lua_setglobal(state, name);
    }

    // Copies the bytes while the string is still on the stack. A global that is not a string gives
    // an empty result and a failure, so the caller can carry on.
    std::string GetBytes(const char* name) {
        lua_getglobal(L, name);
        size_t n = 0;
        const char* s = lua_tolstring(L, -1, &n);
        std::string out = s ? std::string(s, n) : std::string();
        lua_pop(L, 1);
        EXPECT_NE(s, nullptr) << name << " is not a string";
        return out;
    }

    // Checks that what Lua left in `name` is what libprotobuf reads as `text`.
    void ExpectWire(const char* name, const std::string& type, const std::string& text) {
        // Compares parsed messages instead of bytes, because a Lua table has no fixed order and
        // map entries may come out in any sequence. Types without maps can be compared byte for
        // byte, and the tests for them do that.
        auto want = Protos::Get().Parse(type, text);
        auto got = Protos::Get().New(type);
        // ASSERT returns from this helper and not from the test that called it; the statements
        // after the call still run.
        ASSERT_TRUE(got->ParseFromString(GetBytes(name))) << "libprotobuf cannot parse " << name;
        EXPECT_TRUE(gp::util::MessageDifferencer::Equals(*got, *want)) << "got:\n"
                                                                       << got->DebugString() << "want:\n"
                                                                       << want->DebugString();
    }
};

// ---------------------------------------------------------------------------
// Scalars

struct ScalarCase {
    // Used both as the key in the Lua table and as the field name when the decoded value is read.
    const char* field;
    const char* lua;   // the Lua value
    const char* text;  // the same value in protobuf text format
};

const ScalarCase kScalarCases[] = {
    {"i32", "1", "i32: 1"},
    {"i32", "-1", "i32: -1"},
    {"i32", "2147483647", "i32: 2147483647"},
    {"i32", "-2147483648", "i32: -2147483648"},
    {"i64", "math.maxinteger", "i64: 9223372036854775807"},
    {"i64", "math.mininteger", "i64: -9223372036854775808"},
    {"i64", "1234567890123", "i64: 1234567890123"},
    {"u32", "4294967295", "u32: 4294967295"},
    {"u64", "1", "u64: 1"},
    {"u64", "math.maxinteger", "u64: 9223372036854775807"},
    {"u64", "math.mininteger", "u64: 9223372036854775808"},
    {"u64", "-1", "u64: 18446744073709551615"},
    {"s32", "-1", "s32: -1"},
    {"s32", "2147483647", "s32: 2147483647"},
    {"s32", "-2147483648", "s32: -2147483648"},
    {"s64", "math.mininteger", "s64: -9223372036854775808"},
    {"s64", "math.maxinteger", "s64: 9223372036854775807"},
    {"f32", "4294967295", "f32: 4294967295"},
    {"f32", "7", "f32: 7"},
    {"f64", "-1", "f64: 18446744073709551615"},
    {"sf32", "-2147483648", "sf32: -2147483648"},
    {"sf64", "math.mininteger", "sf64: -9223372036854775808"},
    {"b", "true", "b: true"},
    {"fl", "1.5", "fl: 1.5"},
    {"fl", "-0.0", "fl: -0"},
    {"fl", "math.huge", "fl: inf"},
    {"fl", "math.abs(0/0)", "fl: nan"},
    {"d", "1e308", "d: 1e308"},
    {"d", "-math.huge", "d: -inf"},
    {"d", "5e-324", "d: 5e-324"},
    {"d", "0.1", "d: 0.1"},
    {"str", "'h\\195\\169llo'", "str: \"h\\303\\251llo\""},
    {"str", "string.rep('x', 300)", nullptr},
    {"raw", "'\\0\\255\\1'", "raw: \"\\000\\377\\001\""},
    {"color", "'BLUE'", "color: BLUE"},
    {"color", "7", "color: 7"},
};

TEST_F(ProtobufC, EveryScalarRoundTripsAndMatchesLibprotobufBytes) {
    for (const ScalarCase& c : kScalarCases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.lua);
        // `value` and `bytes` are globals so the C++ side and the second script can reach them.
        // rawget skips the metatable, so the field must really have been decoded and cannot be a
        // default. expect_same also compares math.type, so an integer that comes back as a float
        // fails.
        Run(std::string("value = ") + c.lua + "\nbytes = pb.encode('test.p3.Scalars', {" + c.field +
            " = value})\nlocal back = pb.decode('test.p3.Scalars', bytes)\nexpect_same(rawget(back, '" + c.field +
            "'), value)");
        // The row without text is the string of 300 characters. Its length no longer fits one
        // varint byte and is written as 0xAC 0x02: 300 = 2 * 128 + 44, and 44 with the
        // continuation bit is 0xAC.
        std::string text = c.text ? c.text : std::string("str: \"") + std::string(300, 'x') + "\"";
        auto want = Protos::Get().Parse("test.p3.Scalars", text);
        // Byte for byte: one field, so there is one right encoding.
        EXPECT_EQ(GetBytes("bytes"), want->SerializeAsString());
        // The opposite direction: bytes made by libprotobuf, read by the module.
        SetBytes("theirs", want->SerializeAsString());
        Run(std::string("expect_same(pb.decode('test.p3.Scalars', theirs).") + c.field + ", value)");
    }
}

TEST_F(ProtobufC, FloatFieldsRoundToSinglePrecision) {
    // Packing 0.1 as a C float and unpacking it gives the nearest single-precision value, which is
    // what a float field must return, while the double field keeps 0.1 exactly. string.unpack also
    // returns the next position; it lands in the label argument of expect_same and does no harm.
    Run("local t = pb.decode('test.p3.Scalars', pb.encode('test.p3.Scalars', {fl = 0.1, d = 0.1}))\n"
        "expect_same(t.fl, string.unpack('f', string.pack('f', 0.1)))\n"
        "expect_same(t.d, 0.1)");
}

TEST_F(ProtobufC, Proto3DefaultsAreNotWrittenAndReadBackThroughTheMetatable) {
    // Separates what is stored from what can be read. Decoding no bytes gives a table with nothing
    // in it, yet scalar fields read as their defaults through the metatable. Messages and oneof
    // members read nil, so a script can test for them. `guild` is explicitly optional: reading it
    // gives 0, and rawget tells that it was not sent.
    Run(R"(
      local zero = {i32 = 0, i64 = 0, u64 = 0, b = false, fl = 0.0, d = 0.0, str = "", raw = "",
                    color = "COLOR_UNSPECIFIED", s64 = 0, f32 = 0, sf64 = 0}
      assert(pb.encode("test.p3.Scalars", zero) == "")
      local t = pb.decode("test.p3.Scalars", "")
      assert(next(t) == nil, "nothing is set")
      expect_same(t.i32, 0); expect_same(t.u64, 0); expect_same(t.b, false)
      expect_same(t.d, 0.0); expect_same(t.str, ""); expect_same(t.color, "COLOR_UNSPECIFIED")
      local p = pb.decode("test.p3.Player", "")
      expect_same(p.items, {}); expect_same(p.stats, {})
      assert(p.pos == nil and p.buddy == nil, "absent messages read nil")
      assert(p.email == nil and p.phone == nil and p.gift == nil, "no oneof member set")
      expect_same(p.guild, 0)
      assert(rawget(p, "guild") == nil)
    )");
}

TEST_F(ProtobufC, ExplicitOptionalKeepsPresenceOfZero) {
    // Unlike a plain proto3 field, an explicit optional one is written even when it is 0, so the
    // receiver can tell "zero" from "not sent". rawget proves the value came from the bytes, as a
    // default would also read 0.
    Run("bytes = pb.encode('test.p3.Player', {guild = 0})\n"
        "assert(rawget(pb.decode('test.p3.Player', bytes), 'guild') == 0)");
    ExpectWire("bytes", "test.p3.Player", "guild: 0");
}

struct BadValueCase {
    const char* field;
    const char* lua;
    // Matched as plain text anywhere in the message, so a row may give just the part that matters.
    const char* error;
};

// Range errors sit one step outside the limit where possible: 2147483648 for int32, 4294967296 for
// uint32. 2^31 and 2^63 are floats in Lua and must be checked before conversion. '12' for an int64
// and 12 for a string are refused, although Lua itself would convert between them.
const BadValueCase kBadValues[] = {
    {"i32", "2147483648", "field 'i32': 2147483648 is out of range for int32"},
    {"i32", "-2147483649", "is out of range for int32"},
    {"u32", "-1", "-1 is out of range for uint32"},
    {"u32", "4294967296", "is out of range for uint32"},
    {"s32", "2^31", "is out of range for sint32"},
    {"f32", "-1", "is out of range for fixed32"},
    {"sf32", "2147483648", "is out of range for sfixed32"},
    {"i64", "1.5", "int64 expected, got float 1.5"},
    {"i64", "'12'", "int64 expected, got string"},
    {"u64", "2^64", "1.8446744073709552e+19 is out of range for uint64"},
    {"u64", "-1.5", "(not an integer)"},
    {"i64", "2^63", "9.2233720368547758e+18 is out of range for int64"},
    {"i32", "1e20", "1e+20 is out of range for int32"},
    {"b", "1", "bool expected, got integer"},
    {"fl", "'x'", "float expected, got string"},
    {"str", "12", "string expected, got integer"},
    {"raw", "{}", "bytes expected, got table"},
    {"color", "'PURPLE'", "'PURPLE' is not a value of enum test.common.Color"},
    {"color", "true", "enum test.common.Color name or number expected, got boolean"},
    {"color", "2^40", "is out of range for enum"},
};

TEST_F(ProtobufC, WrongValuesFailWithTheFieldAndTheReason) {
    for (const BadValueCase& c : kBadValues) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.lua);
        // The expected text is placed between double quotes in the script, so a row's error may
        // contain single quotes but no double ones. expect_error returns the message, which lets
        // the second check require the module's prefix and the message type as well.
        Run(std::string("local err = expect_error(\"") + c.error + "\", pb.encode, 'test.p3.Scalars', {" + c.field +
            " = " + c.lua + "})\nassert(err:find(\"protobuf.c: encode 'test.p3.Scalars'\", 1, true), err)");
    }
}

TEST_F(ProtobufC, IntegralFloatsAreAcceptedForIntegerFields) {
    // A float with no fraction counts as an integer, and it comes back as the integer 3, because
    // expect_same tells 3 from 3.0.
    Run("expect_same(pb.decode('test.p3.Scalars', pb.encode('test.p3.Scalars', {i32 = 3.0})).i32, 3)");
    // The upper half of a uint64 too, which Lua integers hold as negative ones.
    Run(R"(
      local t = pb.decode('test.p3.Scalars', pb.encode('test.p3.Scalars', {u64 = 2^63, f64 = 2^64 - 2048}))
      expect_same(pb.uint64_string(t.u64), "9223372036854775808")
      expect_same(pb.uint64_string(t.f64), "18446744073709549568")
    )");
}

TEST_F(ProtobufC, Uint64AboveTwoToThe63IsANegativeInteger) {
    SetBytes("theirs", Protos::Get()
                           .Parse("test.p3.Scalars", "u64: 18446744073709551615 f64: 9223372036854775808")
                           ->SerializeAsString());
    // All 64 bits set read as -1, and 2^63 reads as math.mininteger. Scripts need uint64_string to
    // print such values and math.ult to order them, since the ordinary comparison would put -1
    // below 1.
    Run(R"(
      local t = pb.decode("test.p3.Scalars", theirs)
      expect_same(t.u64, -1); expect_same(t.f64, math.mininteger)
      expect_same(pb.uint64_string(t.u64), "18446744073709551615")
      expect_same(pb.uint64_string(t.f64), "9223372036854775808")
      expect_same(pb.uint64_string(42), "42")
      assert(math.ult(1, t.u64))
    )");
}

// ---------------------------------------------------------------------------
// Repeated fields, both wire forms

const char* kRepeatedTable = R"({
  i32 = {1, -1, 2147483647, -2147483648}, i64 = {0, math.mininteger, math.maxinteger},
  u32 = {0, 4294967295}, u64 = {1, -1}, s32 = {-1, 1, -2147483648}, s64 = {math.mininteger, 0, 5},
  f32 = {1, 4294967295}, f64 = {-1, 2}, sf32 = {-5, 5}, sf64 = {math.mininteger, 9},
  b = {true, false, true}, fl = {1.5, -2.25}, d = {0.1, 1e300}, str = {"a", "", "ccc"},
  raw = {"\0", "\255"}, color = {"RED", "BLUE", 9, "COLOR_UNSPECIFIED"},
  points = {{x = 1.0}, {y = 2.0, z = 3.0}, {}},
})";

// The same values as kRepeatedTable, element for element, so the two must be edited together.
// Zeros, empty strings and the empty last point are there on purpose: inside a repeated field a
// default value must still be written, or the later elements would move up.
const char* kRepeatedText =
    "i32: [1, -1, 2147483647, -2147483648] i64: [0, -9223372036854775808, 9223372036854775807] "
    "u32: [0, 4294967295] u64: [1, 18446744073709551615] s32: [-1, 1, -2147483648] "
    "s64: [-9223372036854775808, 0, 5] f32: [1, 4294967295] f64: [18446744073709551615, 2] "
    "sf32: [-5, 5] sf64: [-9223372036854775808, 9] b: [true, false, true] fl: [1.5, -2.25] "
    "d: [0.1, 1e300] str: ['a', '', 'ccc'] raw: ['\\000', '\\377'] color: [RED, BLUE, 9, COLOR_UNSPECIFIED] "
    "points: [{x: 1}, {y: 2 z: 3}, {}]";

TEST_F(ProtobufC, RepeatedFieldsMatchLibprotobufInBothForms) {
    // The two messages have the same fields and differ in packing, so one table and one text serve
    // both. There are no map fields in them, which is why the bytes can be compared directly.
    for (const char* type : {"test.p3.Repeated", "test.p3.RepeatedLoose"}) {
        SCOPED_TRACE(type);
        auto want = Protos::Get().Parse(type, kRepeatedText);
        Run(std::string("want = ") + kRepeatedTable + "\nbytes = pb.encode('" + type + "', want)");
        EXPECT_EQ(GetBytes("bytes"), want->SerializeAsString());
        SetBytes("theirs", want->SerializeAsString());
        Run(std::string("expect_same(pb.decode('") + type + "', theirs), want)");
    }
}

// A reader has to take either form whatever the schema declares. The `packed ~= loose` check makes
// sure the two encodings really differ, since otherwise the cross reads would prove nothing. In
// the mixed case a packed run {1, 2} is followed by a single 3 and must give {1, 2, 3}.
TEST_F(ProtobufC, DecodeAcceptsPackedAndUnpackedForEveryPackableType) {
    // The two types share numbers and types but differ in packing, so each
    // one's bytes are the other form for the other.
    Run(std::string("want = ") + kRepeatedTable + R"(
      local packed = pb.encode("test.p3.Repeated", want)
      local loose = pb.encode("test.p3.RepeatedLoose", want)
      assert(packed ~= loose)
      expect_same(pb.decode("test.p3.Repeated", loose), want, "unpacked read as packed")
      expect_same(pb.decode("test.p3.RepeatedLoose", packed), want, "packed read as unpacked")
      -- Both forms of one field in one message concatenate.
      local mixed = pb.encode("test.p3.Repeated", {i32 = {1, 2}}) .. pb.encode("test.p3.RepeatedLoose", {i32 = {3}})
      expect_same(pb.decode("test.p3.Repeated", mixed).i32, {1, 2, 3})
    )");
}

TEST_F(ProtobufC, RepeatedFieldsRejectHolesAndNonTables) {
    // The error names the path to the bad value with Lua's 1-based indexes: in {{}, {x = "no"}} it
    // is points[2].x.
    Run(R"(
      expect_error("field 'i32': table expected for a repeated field, got integer", pb.encode, "test.p3.Repeated", {i32 = 1})
      expect_error("field 'points[2].x': float expected, got string", pb.encode, "test.p3.Repeated", {points = {{}, {x = "no"}}})
      expect_error("field 'str[2]': string expected", pb.encode, "test.p3.Repeated", {str = {"a", 2}})
    )");
}

// ---------------------------------------------------------------------------
// Messages, maps, oneofs

const char* kPlayerTable = R"({
  id = 7000000000123, name = "Ann", pos = {x = 1.5, y = -2.0, z = 0.25},
  items = {{id = 1, count = 3}, {id = 2}},
  stats = {hp = 100, mp = -1, zero = 0},
  slots = {[1] = {id = 9, count = 1}, [-4] = {}},
  email = "ann@example.com",
  buddy = {id = 2, name = "Bob", buddy = {id = 3, phone = 5551234}},
  flags = {[true] = "yes", [false] = ""},
  colors = {[1] = "RED", [-1] = "BLUE"},
})";

// The protobuf side of kPlayerTable; a change to one needs the same change in the other. Map
// entries are spelled out as key and value pairs. The colors key -1 in Lua appears as
// 18446744073709551615, being an unsigned 64-bit key. Entries whose value is zero or empty stay,
// because the key itself carries information.
const char* kPlayerText =
    "id: 7000000000123 name: 'Ann' pos { x: 1.5 y: -2 z: 0.25 } "
    "items { id: 1 count: 3 } items { id: 2 } "
    "stats { key: 'hp' value: 100 } stats { key: 'mp' value: -1 } stats { key: 'zero' value: 0 } "
    "slots { key: 1 value { id: 9 count: 1 } } slots { key: -4 value {} } "
    "email: 'ann@example.com' "
    "buddy { id: 2 name: 'Bob' buddy { id: 3 phone: 5551234 } } "
    "flags { key: true value: 'yes' } flags { key: false value: '' } "
    "colors { key: 1 value: RED } colors { key: 18446744073709551615 value: BLUE }";

TEST_F(ProtobufC, NestedMessagesMapsAndOneofsMatchLibprotobuf) {
    Run(std::string("want = ") + kPlayerTable + "\nbytes = pb.encode('test.p3.Player', want)");
    // Compared as messages: the table holds several maps, and their entries are written in
    // whatever order Lua walks them.
    ExpectWire("bytes", "test.p3.Player", kPlayerText);
    auto theirs = Protos::Get().Parse("test.p3.Player", kPlayerText);
    SetBytes("theirs", theirs->SerializeAsString());
    Run(R"(
      local got = pb.decode("test.p3.Player", theirs)
      expect_same(got, want)
      expect_same(got.buddy.buddy.phone, 5551234)
      assert(got.buddy.buddy.email == nil)
    )");
}

TEST_F(ProtobufC, MapEntriesMissingKeyOrValueDecodeToDefaults) {
    // Entries written by hand: {value} alone, {key} alone, value before key.
    SetBytes("wire", std::string("\x2a\x02\x10\x05"                   // stats: value 5, no key
                                 "\x2a\x03\x0a\x01k"                  // stats: key "k", no value
                                 "\x32\x06\x12\x02\x08\x04\x08\x03",  // slots: value {id=4}, then key 3
                                 4 + 5 + 8));
    // In the first entry 0x2a is field 5 with a length (5 * 8 + 2), 0x02 the length, and 0x10 0x05
    // the entry's field 2, the value 5. The missing key becomes "", and the missing value for "k"
    // becomes 0. In the slots entry the value comes before the key, so the decoder cannot store
    // anything until it has read the whole entry.
    Run(R"(
      local t = pb.decode("test.p3.Player", wire)
      expect_same(t.stats, {[""] = 5, k = 0})
      expect_same(t.slots, {[3] = {id = 4}})
    )");
}

TEST_F(ProtobufC, MapKeysMustHaveTheKeyType) {
    // A key is not converted, so the number 1 is refused for a string key. The path shows "[...]"
    // in place of the key, and an error inside a map value continues it, as in slots[...].id.
    Run(R"(
      expect_error("field 'stats[...]': string expected, got integer", pb.encode, "test.p3.Player", {stats = {[1] = 2}})
      expect_error("field 'slots[...]': int32 expected, got string", pb.encode, "test.p3.Player", {slots = {x = {}}})
      expect_error("field 'slots[...].id': int32 expected", pb.encode, "test.p3.Player", {slots = {[1] = {id = "x"}}})
    )");
}

TEST_F(ProtobufC, OneofTakesTheLastMemberOnTheWireAndRefusesTwoOnEncode) {
    // Joining encodings of one type is the same as merging the messages, so this wire holds email,
    // gift and phone in that order. Setting phone must clear the other two. A Lua table has no
    // order that could pick a last one, so encoding two members is an error.
    Run(R"(
      local wire = pb.encode("test.p3.Player", {email = "a"}) .. pb.encode("test.p3.Player", {gift = {id = 1}})
                .. pb.encode("test.p3.Player", {phone = 5})
      local t = pb.decode("test.p3.Player", wire)
      expect_same(t.phone, 5)
      assert(t.email == nil and t.gift == nil)
      expect_error("oneof 'contact' has another field set already", pb.encode, "test.p3.Player", {email = "a", phone = 1})
    )");
}

TEST_F(ProtobufC, ARepeatedSingularMessageMergesAsLibprotobufDoes) {
    // The second `pos` is merged into the first instead of replacing it: x stays 1 from the first,
    // y becomes 5 from the second. The expected values are floats because the integers given were
    // encoded into float fields.
    Run(R"(
      local wire = pb.encode("test.p3.Player", {pos = {x = 1, y = 2}}) .. pb.encode("test.p3.Player", {pos = {y = 5}})
      expect_same(pb.decode("test.p3.Player", wire).pos, {x = 1.0, y = 5.0})
    )");
}

TEST_F(ProtobufC, EnumsDecodeToNamesAndKeepUnknownNumbers) {
    // A number without a name is kept as a number, so a value added by a newer schema survives
    // decoding and encoding. The lookups treat the two kinds of miss differently: an unknown name
    // or number gives nil, an unknown enum type raises an error. A leading dot in the type name is
    // accepted.
    Run(R"(
      local t = pb.decode("test.p3.Scalars", pb.encode("test.p3.Scalars", {color = 2}))
      expect_same(t.color, "GREEN")
      expect_same(pb.decode("test.p3.Scalars", pb.encode("test.p3.Scalars", {color = 42})).color, 42)
      expect_same(pb.decode("test.p3.Scalars", pb.encode("test.p3.Scalars", {color = -3})).color, -3)
      expect_same(pb.enum_value("test.common.Color", "BLUE"), 3)
      expect_same(pb.enum_value(".test.common.Color", "PURPLE"), nil)
      expect_same(pb.enum_name("test.common.Color", 1), "RED")
      expect_same(pb.enum_name("test.common.Color", 99), nil)
      expect_error("unknown enum type 'test.common.Nope'", pb.enum_value, "test.common.Nope", "X")
    )");
}

// Field 1 is a varint in Player and a 32-bit float in Vec3. A known number with the wrong wire
// type must therefore be skipped like an unknown field, not read as the declared type. An empty
// result shows that nothing was misread.
TEST_F(ProtobufC, UnknownFieldsAreSkipped) {
    // A Player read as a Vec3 knows none of its fields but field 3's wire type.
    Run(std::string("local bytes = pb.encode('test.p3.Player', ") + kPlayerTable + R"()
      local v = pb.decode("test.common.Vec3", bytes)
      assert(next(v) == nil, show(v))
      -- Extra keys in a table are not fields and are ignored.
      expect_same(pb.encode("test.common.Vec3", {x = 1, colour = "red"}), pb.encode("test.common.Vec3", {x = 1}))
    )");
}

// ---------------------------------------------------------------------------
// proto2

TEST_F(ProtobufC, Proto2DefaultsComeFromTheMetatableAndPresenceSurvivesARoundTrip) {
    // Encoding `t` again must give the same bytes, so the encoder has to look at stored values and
    // ignore what the metatable supplies; otherwise one decode and encode would turn every default
    // into a set field. `score = 0` is distinct from its default of -5 and has to come back as
    // stored.
    Run(R"(
      local bytes = pb.encode("test.p2.Legacy", {id = 1})
      local t = pb.decode("test.p2.Legacy", bytes)
      expect_same(t.name, "anon"); expect_same(t.score, -5); expect_same(t.mode, "MODE_B")
      expect_same(t.ratio, 0.5); expect_same(t.on, true); expect_same(t.big, -1)
      expect_same(t.blob, "\1\2"); expect_same(t.plain_mode, "MODE_A")
      assert(rawget(t, "name") == nil and t.where == nil and t.extra == nil)
      assert(pb.encode("test.p2.Legacy", t) == bytes, "defaults read are not written back")
      -- A value equal to its default is still written: proto2 fields have presence.
      local explicit = pb.encode("test.p2.Legacy", {id = 1, name = "anon", score = 0})
      assert(#explicit > #bytes)
      expect_same(rawget(pb.decode("test.p2.Legacy", explicit), "score"), 0)
    )");
}

TEST_F(ProtobufC, Proto2GroupsPackingAndNestedRequiredMatchLibprotobuf) {
    // In the text form a group goes by its message name `Extra`, while the Lua table uses the
    // field name `extra`. `loose` and `tight` cover both packings within one proto2 message.
    const char* text =
        "id: 5 loose: [1, 2] tight: [3, 4] Extra { a: 7 tags: ['x', 'y'] } "
        "inner { key: 'k' } inners { key: 'a' } inners { key: 'b' } "
        "where { z: 1 } mode: MODE_A";
    Run(R"(
      want = {id = 5, loose = {1, 2}, tight = {3, 4}, extra = {a = 7, tags = {"x", "y"}},
              inner = {key = "k"}, inners = {{key = "a"}, {key = "b"}}, where = {z = 1.0}, mode = "MODE_A"}
      bytes = pb.encode("test.p2.Legacy", want)
    )");
    auto theirs = Protos::Get().Parse("test.p2.Legacy", text);
    // No map is set here, so the bytes must agree exactly, including the order of the fields.
    EXPECT_EQ(GetBytes("bytes"), theirs->SerializeAsString());
    SetBytes("theirs", theirs->SerializeAsString());
    Run("expect_same(pb.decode('test.p2.Legacy', theirs), want)");
}

TEST_F(ProtobufC, RequiredFieldsAreCheckedBothWays) {
    // Leaves out the required id. Both the parser and the serializer have to be told that a
    // partial message is allowed, as libprotobuf otherwise refuses to build these bytes.
    auto partial = Protos::Get().New("test.p2.Legacy");
    gp::TextFormat::Parser parser;
    parser.AllowPartialMessage(true);
    ASSERT_TRUE(parser.ParseFromString("name: 'x' inner { key: 'k' }", partial.get()));
    SetBytes("no_id", partial->SerializePartialAsString());
    // Encode errors give the path in the table, decode errors the full field name. In the
    // hand-written bytes "\98\0" is field 12 (12 * 8 + 2) with length 0, and "\146\1" is the
    // two-byte tag of field 18 (18 * 8 + 2 = 146). The last entry has length 8: 3 bytes for the
    // key "a" and 5 for an Inner whose key is "k".
    Run(R"(
      expect_error("field 'id': required field is missing", pb.encode, "test.p2.Legacy", {})
      expect_error("field 'inner.key': required field is missing", pb.encode, "test.p2.Legacy", {id = 1, inner = {}})
      expect_error("field 'inners[2].key': required field is missing", pb.encode, "test.p2.Legacy",
                   {id = 1, inners = {{key = "a"}, {}}})
      expect_error("required field 'test.p2.Legacy.id' is missing", pb.decode, "test.p2.Legacy", no_id)
      local inner_only = "\8\1" .. "\98\0"  -- id = 1, inner = {} without its key
      expect_error("required field 'test.p2.Legacy.Inner.key' is missing", pb.decode, "test.p2.Legacy", inner_only)
      -- A map entry with its key and no value: the value is an Inner without its key.
      local no_value = "\8\1" .. "\146\1\3" .. "\10\1a"  -- id = 1, by_name = {a = <none>}
      expect_error("required field 'test.p2.Legacy.Inner.key' is missing", pb.decode, "test.p2.Legacy", no_value)
      local with_value = "\8\1" .. "\146\1\8" .. "\10\1a" .. "\18\3\10\1k"
      expect_same(pb.decode("test.p2.Legacy", with_value).by_name, {a = {key = "k"}})
    )");
}

// ---------------------------------------------------------------------------
// Registration and introspection

TEST_F(ProtobufC, RegisteringAgainIsHarmlessAndTypesAccumulate) {
    // All the files are known already, so none counts as new, and the types stay available.
    Run(R"(
      expect_same(pb.register(descriptors), 0)
      assert(pb.has_type("test.p3.Player") and pb.has_type(".test.common.Color"))
      assert(not pb.has_type("test.p3.Nope"))
    )");
    // A second state starts with no types even though the fixture's state has them all. Files are
    // added in two steps; the second set contains common.proto again, but only kitchen3.proto
    // counts. Clearing package.loaded makes require run the open function again, which must find
    // the types registered before.
    lua_State* other = NewState();
    SetBytes(other, "common", Protos::Get().Set({"common.proto"}));
    SetBytes(other, "kitchen", Protos::Get().Set({"kitchen3.proto"}));
    EXPECT_EQ(Try(other, R"(
      assert(not pb.has_type("test.common.Vec3"), "states do not share types")
      expect_same(pb.register(common), 1)
      expect_same(pb.types(), {"test.common.Vec3"})
      expect_same(pb.register(kitchen), 1)  -- common.proto is in it again
      assert(pb.has_type("test.p3.Player"))
      assert(not pb.has_type("test.p2.Legacy"))
      expect_same(pb.enum_types(), {"test.common.Color"})
      -- A second require gives the same module over the same pool.
      package.loaded["protobuf.c"] = nil
      assert(require("protobuf.c").has_type("test.p3.Player"))
    )"),
              "");
    // TearDown closes just the fixture's own state.
    lua_close(other);
}

TEST_F(ProtobufC, BadDescriptorSetsFailClearly) {
    std::string kitchenAlone = [] {
        gp::FileDescriptorSet set;
        set.ParseFromString(Protos::Get().Set({"kitchen3.proto"}));
        // Set() writes imports first, so the first file is common.proto and what remains imports a
        // file that is not there.
        set.mutable_file()->erase(set.mutable_file()->begin());  // drop common.proto
        return set.SerializeAsString();
    }();
    SetBytes("changed_common", [] {
        gp::FileDescriptorSet set;
        set.ParseFromString(Protos::Get().Set({"common.proto"}));
        // Keeps the file's name but renames a field, which makes it a conflicting version of a
        // file the fixture has registered.
        set.mutable_file(0)->mutable_message_type(0)->mutable_field(0)->set_name("renamed");
        return set.SerializeAsString();
    }());
    // The missing import needs a state without common.proto, since in the fixture's state the
    // import would be found among the registered files. The conflict is tested on L for the
    // opposite reason.
    lua_State* fresh = NewState();
    SetBytes(fresh, "kitchen_alone", kitchenAlone);
    EXPECT_EQ(Try(fresh, R"(
      expect_error("protobuf.c: register: not a serialized FileDescriptorSet", pb.register, "\255\255garbage")
      expect_error("file 'kitchen3.proto' imports 'common.proto', which is neither registered nor buildable",
                   pb.register, kitchen_alone)
      expect_error("register' (string expected, got table", pb.register, {})
      expect_error("unknown message type 'test.p3.Player'", pb.encode, "test.p3.Player", {})
    )"),
              "");
    lua_close(fresh);
    Run(R"(
      expect_error("file 'common.proto' is already registered with different contents", pb.register, changed_common)
      expect_error("encode' (table expected, got string", pb.encode, "test.p3.Player", "x")
    )");
}

TEST_F(ProtobufC, FieldsDescribeAMessage) {
    // The entries follow the order of declaration. expect_same compares whole tables, so a key too
    // many or too few in a description fails as well. For a map, `type_name` names the value's
    // type and not the generated entry message.
    Run(R"(
      local f = pb.fields("test.p3.Player")
      expect_same(#f, 13)
      expect_same(f[1], {name = "id", number = 1, type = "int64", label = "optional"})
      expect_same(f[3], {name = "pos", number = 3, type = "message", label = "optional", type_name = "test.common.Vec3"})
      expect_same(f[6], {name = "slots", number = 6, type = "map", label = "map", key_type = "int32",
                         value_type = "message", type_name = "test.p3.Player.Item"})
      expect_same(f[8].oneof, "contact")
      expect_same(pb.fields("test.p3.Repeated")[1].packed, true)
      expect_same(pb.fields("test.p2.Legacy")[1].label, "required")
    )");
}

// ---------------------------------------------------------------------------
// Hostile input

struct MalformedCase {
    const char* what;
    // Building a std::string from a plain literal stops at the first zero byte, so the rows that
    // contain one pass their length explicitly.
    std::string bytes;
    const char* error;
};

TEST_F(ProtobufC, MalformedBytesRaiseLuaErrors) {
    // The reported offsets show where reading failed. "\x08" is the tag of field 1 with no value
    // after it, so the error is at byte 1. "\x12\x05" announces 5 bytes where 2 follow; the
    // literal is split there because "ab" would otherwise be read as part of the hex escape.
    // "\xab\x01" opens group 21 (21 * 8 + 3 = 171) and "\xb4\x01" closes group 22 (22 * 8 + 4 =
    // 180).
    const MalformedCase cases[] = {
        {"truncated varint", "\x08", "at byte 1: malformed varint in field 'id'"},
        {"eleven-byte varint", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", "malformed varint"},
        {"length past the end",
         "\x12\x05"
         "ab",
         "at byte 1: length 5 runs past the end of the input"},
        {"huge length", "\x12\xff\xff\xff\xff\x0f", "runs past the end"},
        {"wire type 7", "\x0f", "invalid wire type 7"},
        {"wire type 6 unknown field", std::string("\xfe\x07", 2), "invalid wire type 6"},
        {"field number 0", std::string("\x00\x01", 2), "at byte 0: invalid field number"},
        {"tag beyond 32 bits", "\x80\x80\x80\x80\x80\x01", "invalid field number"},
        {"truncated float in a sub-message", std::string("\x1a\x03\x0d\x00\x00", 5),
         "truncated 32-bit value in field 'x'"},
        {"truncated fixed64 unknown", "\x79\x01", "truncated 64-bit value in field 15"},
        {"stray end-group", "\x0c", "unexpected end-group tag 1"},
        {"unclosed unknown group", "\xab\x01", "group 21 is not closed"},
        {"mismatched group end", "\xab\x01\xb4\x01", "end-group tag 22 does not close group 21"},
        {"truncated packed run", "\x22\x04\x08", "runs past the end"},
        {"bad map entry", "\x2a\x02\x0a\x05", "runs past the end"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetBytes("wire", c.bytes);
        // Decodes the same bytes twice: once to check the prefix that names the module and the
        // type, once for the reason.
        Run(std::string("expect_error(\"protobuf.c: decode 'test.p3.Player': ") +
            "\", pb.decode, 'test.p3.Player', wire)\n"
            "expect_error(\"" +
            c.error + "\", pb.decode, 'test.p3.Player', wire)");
    }
}

TEST_F(ProtobufC, DeepNestingIsRefusedBothWays) {
    // "\90" is the tag of field 11, buddy (11 * 8 + 2). A length of 128 or more takes two bytes:
    // 150 becomes 150, 1. The chain ends up 386 bytes long, so two are enough. The framing must be
    // right, or decoding would fail on a length before it reached the depth limit. On encode the
    // same limit stops a table that contains itself, which would otherwise recurse without end.
    Run(R"(
      -- A correctly framed 150-deep chain of buddy messages.
      local deep = ""
      for _ = 1, 150 do
        local len = #deep
        local prefix = len < 128 and string.char(len) or string.char(len % 128 + 128, len // 128)
        deep = "\90" .. prefix .. deep
      end
      expect_error("messages nested deeper than 100 levels", pb.decode, "test.p3.Player", deep)
      local groups = string.rep("\171\1", 200) .. string.rep("\172\1", 200)  -- unknown group 21
      expect_error("groups nested deeper than 100 levels", pb.decode, "test.p3.Player", groups)
      local t = {}
      t.buddy = t
      expect_error("levels (a table that contains itself", pb.encode, "test.p3.Player", t)
      -- Within the limit both ways is fine.
      local chain = {}
      local at = chain
      for _ = 1, 90 do at.buddy = {}; at = at.buddy end
      at.id = 42
      local back = pb.decode("test.p3.Player", pb.encode("test.p3.Player", chain))
      for _ = 1, 90 do back = back.buddy end
      expect_same(back.id, 42)
    )");
}

TEST_F(ProtobufC, EveryTruncationOfAValidMessageFailsCleanlyOrDecodes) {
    // A prefix that ends between two fields is a valid shorter message, as Player has no required
    // fields, so success is allowed. A cut inside a field must raise the module's own error with a
    // byte offset. Requiring failures for more than half of the prefixes guards against a decoder
    // that quietly accepts cut fields.
    Run(std::string("local full = pb.encode('test.p3.Player', ") + kPlayerTable + R"()
      local failures = 0
      for n = 0, #full - 1 do
        local ok, err = pcall(pb.decode, "test.p3.Player", full:sub(1, n))
        if not ok then
          failures = failures + 1
          assert(err:find("protobuf.c: decode 'test.p3.Player': at byte", 1, true), err)
        end
      end
      assert(failures > #full // 2, "most prefixes cut a field: " .. failures)
      expect_same(pb.decode("test.p3.Player", full), )" +
        kPlayerTable + R"()
    )");
}

TEST_F(ProtobufC, RandomBytesNeverCrashAndErrorsAreTheModules) {
    // A fixed seed gives the same inputs on every run, so the input number in a failure is enough
    // to reproduce it.
    std::mt19937 rng(20261223);
    std::string chunk;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 63, so the empty input is covered too.
        chunk.resize(rng() % 64);
        for (char& ch : chunk) ch = static_cast<char>(rng());
        SetBytes("wire", chunk);
        // Random bytes may decode by chance, so success needs a check of its own: encoding the
        // result and decoding it again must give the same table. The bytes may differ, because
        // unknown fields are dropped and the order can change. Try is used in place of Run so that
        // the first bad input can stop the loop.
        std::string err = Try(L, R"(
          for _, type in ipairs({"test.p3.Player", "test.p3.Repeated", "test.p2.Legacy", "test.p3.Scalars"}) do
            local ok, res = pcall(pb.decode, type, wire)
            if ok then
              -- Whatever decodes re-encodes, and decodes again the same.
              expect_same(pb.decode(type, pb.encode(type, res)), res, "round trip")
            else
              assert(res:find("protobuf.c: decode", 1, true), res)
            end
          end
        )");
        // Stops at the first failure and does not repeat it for thousands of inputs.
        ASSERT_EQ(err, "") << "input #" << i;
    }
}

// ---------------------------------------------------------------------------
// The script author's documentation

TEST_F(ProtobufC, TheDocumentedExampleRunsAsDocumented) {
    std::ifstream in(VIRELUNE_SOURCE_DIR "/docs/protobuf.md");
    std::stringstream text;
    text << in.rdbuf();
    std::string doc = text.str();
    // The example under test is the last Lua block in the document, so a block added after it
    // would be run in its place. If the file cannot be opened, the text is empty and the next
    // check fails.
    size_t start = doc.rfind("```lua\n");
    ASSERT_NE(start, std::string::npos);
    // Skips the opening fence: three backticks, "lua" and the newline are 7 characters.
    start += 7;
    size_t end = doc.find("```", start);
    ASSERT_NE(end, std::string::npos);
    lua_State* fresh = NewState();
    SetBytes(fresh, "example_set", Protos::Get().Set({"doc_example.proto"}));
    // Supplies what the example expects from its host: a print that records lines, the descriptor
    // set, and a socket that keeps the bytes it is given. They have to be globals, because the
    // example runs as a separate chunk. table.pack keeps the argument count, so a nil argument is
    // printed too, as in "daily nil".
    EXPECT_EQ(Try(fresh, R"lua(
      printed = {}
      print = function(...)
        local parts = table.pack(...)
        for i = 1, parts.n do parts[i] = tostring(parts[i]) end
        printed[#printed + 1] = table.concat(parts, " ")
      end
      function GetProtoFile() return example_set end
      socket = {sendMsg = function(self, bytes) sent = bytes end}
    )lua"),
              "");
    EXPECT_EQ(Try(fresh, doc.substr(start, end - start)), "");
    // Checks both the printed lines, in order, and the message the example sent, which must decode
    // to the bag it built.
    EXPECT_EQ(Try(fresh, R"lua(
      expect_same(printed, {"EPIC", "COMMON", "0", "1500", "daily nil", "1", "EPIC"})
      assert(pb.decode("game.Bag", sent).items[1].name == "Sword")
    )lua"),
              "");
    lua_close(fresh);
}

}  // namespace
