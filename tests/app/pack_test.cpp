// `virelune pack` and `virelune pack --list`, run as a user runs them: the
// archive they write is read back with libzip and libprotobuf.
#include <google/protobuf/descriptor.pb.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "command.h"
#include "support/code_keys.h"

using apptest::Result;
using apptest::TempDir;
using apptest::Virelune;
using ::testing::HasSubstr;

namespace {

// Every entry of a zip archive, name -> bytes.
std::map<std::string, std::string> ReadZip(const std::filesystem::path& path) {
    // The map sorts by name and holds one value per name, so tests that compare it see neither the
    // archive's own order nor an entry stored twice.
    std::map<std::string, std::string> entries;
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    // An unreadable archive comes back as an empty map, so the caller's checks on its entries are
    // what fail.
    if (!zip) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(zip, i, 0, &st);
        // The stat's size is the uncompressed one, so a single read into a buffer of that length
        // fetches the whole entry.
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, i, 0);
        zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        // The name belongs to libzip and is copied into the key here, before the archive is closed
        // below.
        entries[st.name] = bytes;
    }
    // Discarding closes the archive without writing anything back, which suits a read-only look.
    zip_discard(zip);
    return entries;
}

class PackTest : public ::testing::Test {
protected:
    // Beside three good scripts and two protos, the folder holds two files that must not be
    // packed: a text file, and a .lua file under .git whose syntax is broken, so a pack that went
    // into .git would fail or gain an entry. login.proto imports common.proto by its path from the
    // scripts folder.
    void SetUp() override {
        dir.Write("scripts/LuaMain.lua", "local M = {}\nreturn M\n");
        dir.Write("scripts/Hotfix/LuaHotfixMain.lua", "hotfixManager = { Update = function(self) end }\n");
        dir.Write("scripts/Hotfix/Deep/Util.lua", "return 42\n");
        dir.Write("scripts/notes.txt", "not a script");
        dir.Write("scripts/.git/hooks/x.lua", "this is not lua (");
        dir.Write("scripts/proto/common.proto",
                  "syntax = \"proto3\";\npackage game;\nmessage Vec { int32 x = 1; int32 y = 2; }\n");
        dir.Write("scripts/proto/login.proto",
                  "syntax = \"proto3\";\npackage game;\nimport \"proto/common.proto\";\n"
                  "import \"google/protobuf/timestamp.proto\";\n"
                  "message Login { string name = 1; Vec at = 2; google.protobuf.Timestamp when = 3; }\n");
    }
    TempDir dir;
};

TEST_F(PackTest, ScriptsBecomeEntriesAndProtosOneDescriptorSetWithImports) {
    const auto archive = dir / "out/luacode.unity3d";
    Result r = Virelune({"pack", (dir / "scripts").string(), "-o", archive.string()});
    ASSERT_EQ(r.status, 0) << r.err;

    auto entries = ReadZip(archive);
    // The names come out of the map already sorted, so the list below is in byte order, with
    // capitals before the small p of proto.bytes. Folders below scripts are kept and .lua becomes
    // .bytes: Hotfix/Deep/Util.lua gives Assets/LuaCode/Hotfix/Deep/Util.bytes.
    std::vector<std::string> names;
    for (auto& [name, bytes] : entries) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Assets/LuaCode/Hotfix/Deep/Util.bytes",
                                               "Assets/LuaCode/Hotfix/LuaHotfixMain.bytes",
                                               "Assets/LuaCode/LuaMain.bytes", "proto.bytes"}));
    EXPECT_EQ(entries["Assets/LuaCode/LuaMain.bytes"], "local M = {}\nreturn M\n");

    google::protobuf::FileDescriptorSet set;
    // An absent entry would read as an empty string, which parses as a set without files, so the
    // file list compared below matters as much as this check.
    ASSERT_TRUE(set.ParseFromString(entries["proto.bytes"]));
    std::vector<std::string> files;
    for (const auto& f : set.file()) files.push_back(f.name());
    // Each file after the files it imports, each once, as protoc --include_imports writes them.
    EXPECT_EQ(files,
              (std::vector<std::string>{"proto/common.proto", "google/protobuf/timestamp.proto", "proto/login.proto"}));
    // Index 2 is proto/login.proto, last in the order just checked because it imports the other
    // two.
    EXPECT_EQ(set.file(2).message_type(0).name(), "Login");
}

// Two separate runs write to different names, so anything that varies between runs or depends on
// the output path would show as a byte difference.
TEST_F(PackTest, SameFolderGivesSameBytesAndListShowsEveryEntry) {
    const auto a = dir / "a.zip", b = dir / "b.zip";
    ASSERT_EQ(Virelune({"pack", (dir / "scripts").string(), "-o", a.string()}).status, 0);
    ASSERT_EQ(Virelune({"pack", (dir / "scripts").string(), "-o", b.string()}).status, 0);
    EXPECT_EQ(apptest::ReadAll(a), apptest::ReadAll(b));

    Result list = Virelune({"pack", "--list", a.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, HasSubstr("  Assets/LuaCode/Hotfix/LuaHotfixMain.bytes\n"));
    EXPECT_THAT(list.out, HasSubstr("  proto.bytes\n"));
    // Three scripts and proto.bytes make four; the two protos count as one entry.
    EXPECT_THAT(list.out, HasSubstr("4 entries"));
}

TEST_F(PackTest, ProtoNamedOutsideTheFolderIsCompiledToo) {
    const auto extra =
        dir.Write("elsewhere/extra.proto", "syntax = \"proto2\";\nmessage Extra { optional int64 id = 1; }\n");
    // This folder has no proto of its own, so the set must hold just the file given by --proto.
    dir.Write("only/Main.lua", "return 1\n");
    const auto archive = dir / "x.zip";
    Result r = Virelune({"pack", (dir / "only").string(), "-o", archive.string(), "--proto", extra.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    google::protobuf::FileDescriptorSet set;
    ASSERT_TRUE(set.ParseFromString(ReadZip(archive)["proto.bytes"]));
    ASSERT_EQ(set.file_size(), 1);
    // A proto from outside is named without its folder: elsewhere/extra.proto is extra.proto in
    // the set.
    EXPECT_EQ(set.file(0).name(), "extra.proto");
}

TEST_F(PackTest, FolderWithoutProtosHasNoProtoEntry) {
    dir.Write("plain/A.lua", "return 1\n");
    const auto archive = dir / "p.zip";
    ASSERT_EQ(Virelune({"pack", (dir / "plain").string(), "-o", archive.string()}).status, 0);
    auto entries = ReadZip(archive);
    // The count shows that proto.bytes is left out altogether, not written empty.
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.count("Assets/LuaCode/A.bytes"), 1u);
}

// A failed pack must not leave a broken archive in place of the old one.
TEST_F(PackTest, BadInputFailsClearlyAndKeepsTheOldArchive) {
    const auto archive = dir / "keep.zip";
    ASSERT_EQ(Virelune({"pack", (dir / "scripts").string(), "-o", archive.string()}).status, 0);
    // These bytes are the reference for every failing pack below, all of which aim at this same
    // archive.
    const std::string before = apptest::ReadAll(archive);

    // Each case fails in its own way: Lua syntax, proto syntax, and an import that cannot be
    // found. The message must name the file and line, or for the import the missing file.
    struct Case {
        std::string file, text, message;
    } cases[] = {
        {"scripts/Broken.lua", "local x = = 1\n", "Broken.lua:1:"},
        {"scripts/proto/bad.proto", "syntax = \"proto3\";\nmessage { }\n", "proto/bad.proto:2:"},
        {"scripts/proto/missing.proto", "syntax = \"proto3\";\nimport \"nowhere.proto\";\n", "nowhere.proto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = dir.Write(c.file, c.text);
        Result r = Virelune({"pack", (dir / "scripts").string(), "-o", archive.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(apptest::ReadAll(archive), before);
        // No unfinished output may stay beside the archive after a failure.
        EXPECT_FALSE(std::filesystem::exists(archive.string() + ".partial"));
        // The bad file has to go before the next round, or its error could come first and hide the
        // one that case expects. It also leaves the folder good for the --no-check pack after the
        // loop.
        std::filesystem::remove(path);
    }

    // --no-check packs a script as it is, syntax errors and all.
    dir.Write("scripts/Broken.lua", "local x = = 1\n");
    EXPECT_EQ(Virelune({"pack", (dir / "scripts").string(), "-o", archive.string(), "--no-check"}).status, 0);
    EXPECT_EQ(ReadZip(archive)["Assets/LuaCode/Broken.bytes"], "local x = = 1\n");
}

TEST_F(PackTest, BadArgumentsAndUnreadableArchives) {
    // In this table status 2 stands for a wrong combination of arguments and 1 for well-formed
    // arguments whose input cannot be used. The --list case with -o names an a.zip that this test
    // never creates, and still expects 2: the arguments are judged before the archive is opened.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"pack", (dir / "nope").string(), "-o", (dir / "o.zip").string()}, 1, "is not a folder"},
        {{"pack", (dir / "scripts/notes.txt").string(), "-o", (dir / "o.zip").string()}, 1, "is not a folder"},
        {{"pack", (dir / "scripts").string(), "-o", (dir / "o.zip").string(), "--proto", (dir / "no.proto").string()},
         1,
         "is not a file"},
        {{"pack", (dir / "scripts").string()}, 2, "-o ARCHIVE"},
        {{"pack", "--list", (dir / "scripts/notes.txt").string()}, 1, "as a zip archive"},
        {{"pack", "--list", (dir / "missing.zip").string()}, 1, "as a zip archive"},
        {{"pack", "--list", (dir / "a.zip").string(), "-o", "x"}, 2, "--list takes only"},
        {{"pack", "--bogus"}, 2, "--bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        Result r = Virelune(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
    // A folder with nothing to pack is an error, not an empty archive.
    dir.Write("empty/readme.txt", "nothing here");
    Result r = Virelune({"pack", (dir / "empty").string(), "-o", (dir / "e.zip").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("no .lua or .proto files"));
}

TEST_F(PackTest, SignedArchivesCarryTheirSignatureAndVerifyOnlyWithTheirKey) {
    const auto keys = support::MakeCodeKeyPair();
    const auto key = dir.Write("keys/code.pem", keys.privatePem);
    const auto pub = dir.Write("keys/code.pub.pem", keys.publicPem);
    // Only the public half of this second pair is kept; it is a valid key that did not sign
    // anything here.
    const auto otherPub = dir.Write("keys/other.pub.pem", support::MakeCodeKeyPair().publicPem);
    const auto archive = dir / "signed.zip", again = dir / "again.zip", plain = dir / "plain.zip";

    Result r = Virelune({"pack", (dir / "scripts").string(), "-o", archive.string(), "--sign", key.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("signed"));
    // The same folder and key once more. This copy also serves at the end as the reference for the
    // first archive's bytes.
    ASSERT_EQ(Virelune({"pack", (dir / "scripts").string(), "-o", again.string(), "--sign", key.string()}).status, 0);
    ASSERT_EQ(Virelune({"pack", (dir / "scripts").string(), "-o", plain.string()}).status, 0);
    EXPECT_EQ(apptest::ReadAll(archive), apptest::ReadAll(again));  // signing is deterministic too

    // The signature is one more entry; the others are what an unsigned pack writes.
    auto entries = ReadZip(archive), plainEntries = ReadZip(plain);
    // The signature is checked and then taken out, so that the comparison with the unsigned
    // archive covers all remaining names and bytes.
    EXPECT_EQ(entries["code.signature"].size(), 64u);
    entries.erase("code.signature");
    EXPECT_EQ(entries, plainEntries);
    EXPECT_THAT(Virelune({"pack", "--list", archive.string()}).out, HasSubstr("code.signature"));

    Result good = Virelune({"pack", "--verify", archive.string(), "--key", pub.string()});
    EXPECT_EQ(good.status, 0) << good.err;
    // The count leaves the signature itself out: three scripts and proto.bytes are 4, although the
    // archive holds five entries.
    EXPECT_THAT(good.out, HasSubstr("signature good (4 entries)"));

    // The keys are also swapped both ways: the private key is offered to --verify and the public
    // one to --sign, and each must be refused. The failing packs all write to the signed archive,
    // so the check after the loop can tell whether one of them touched it. A version must be two
    // numbers in one argument: "11" lacks the second, and "0 2" is refused although it has both.
    // Using --content-version without --sign gives status 1 here, not 2.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"pack", "--verify", archive.string(), "--key", otherPub.string()}, 1, "signature does not match"},
        {{"pack", "--verify", plain.string(), "--key", pub.string()}, 1, "not signed"},
        {{"pack", "--verify", archive.string(), "--key", key.string()}, 1, "not a PEM public key"},
        {{"pack", "--verify", (dir / "missing.zip").string(), "--key", pub.string()}, 1, "cannot read"},
        {{"pack", "--verify", archive.string()}, 2, "--verify takes the archive and --key"},
        {{"pack", "--verify", archive.string(), "--key", pub.string(), "-o", "x"}, 2, "--verify takes"},
        {{"pack", (dir / "scripts").string(), "-o", archive.string(), "--sign", pub.string()}, 1, "cannot sign with"},
        {{"pack", (dir / "scripts").string(), "-o", archive.string(), "--sign", (dir / "none.pem").string()},
         1,
         "cannot sign with"},
        {{"pack", (dir / "scripts").string(), "-o", archive.string(), "--content-version", "11 2"},
         1,
         "--content-version needs --sign"},
        {{"pack", (dir / "scripts").string(), "-o", archive.string(), "--sign", key.string(), "--content-version",
          "11"},
         1,
         "'11' is no content version"},
        {{"pack", (dir / "scripts").string(), "-o", archive.string(), "--sign", key.string(), "--content-version",
          "0 2"},
         1,
         "is no content version"},
    };
    for (const auto& c : cases) {
        // Only the last argument is traced, which is enough to find most cases; the message
        // expected tells the rest apart.
        SCOPED_TRACE(c.args.back());
        Result bad = Virelune(c.args);
        EXPECT_EQ(bad.status, c.status) << bad.err;
        EXPECT_THAT(bad.err, HasSubstr(c.message));
    }
    // A pack that could not sign left the signed archive as it was.
    EXPECT_EQ(apptest::ReadAll(archive), apptest::ReadAll(again));

    // The content version is one more signed entry.
    const auto versioned = dir / "versioned.zip";
    // The version is passed as one argument with a space inside, and the entry stores it with a
    // line break added.
    r = Virelune({"pack", (dir / "scripts").string(), "-o", versioned.string(), "--sign", key.string(),
                  "--content-version", "11 2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("signed, content version 11 2)"));
    EXPECT_EQ(ReadZip(versioned)["content.version"], "11 2\n");
    good = Virelune({"pack", "--verify", versioned.string(), "--key", pub.string()});
    // One more than the 4 above, because content.version is counted among the signed entries and
    // the signature still is not.
    EXPECT_THAT(good.out, HasSubstr("signature good (5 entries, content version 11 2)"));
}

}  // namespace
