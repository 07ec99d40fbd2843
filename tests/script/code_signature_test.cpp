// Signing and checking code archives: which changes to an archive break its
// signature and which do not, and which keys are taken.
#include "script/code_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/asset_archive.h"
#include "support/code_keys.h"
#include "support/temp_dir.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using ::testing::HasSubstr;

// The tests index into this list, so order and lengths matter: entry 1 needs a byte at 1500 and
// entry 2 one at 5. The explicit length 22 counts the control bytes too: 2 + 12 for "sample.proto"
// + 2 + 6 for "sample".
const Entries kEntries = {
    {"Assets/LuaCode/LuaMain.bytes", "MainValue = {}\nfunction MainValue:Update(dt) end\n"},
    {"Assets/LuaCode/Hotfix/LuaHotfixMain.bytes", std::string(3000, 'h') + "\nhotfix:Complete({})\n"},
    {"proto.bytes", std::string("\x0a\x0csample.proto\x12\x06sample", 22)},
};

class CodeSignatureTest : public ::testing::Test {
protected:
    // Declared before the two keys because members initialise in declaration order and both are
    // parsed from its PEM text. gtest builds a new fixture per test, so each test gets its own
    // pair.
    support::CodeKeyPair keys = support::MakeCodeKeyPair();
    script::CodeKey privateKey = script::CodeKey::PrivateFromPem(keys.privatePem);
    script::CodeKey publicKey = script::CodeKey::PublicFromPem(keys.publicPem);
    support::TempDir dir;

    // Returns the archive's bytes rather than its path, so reusing the one file name does not
    // disturb archives built by earlier calls.
    std::string Zip(const Entries& entries) { return *support::ReadFile(dir.WriteZip("archive.zip", entries)); }
    // The signature of these entries, as pack would make it.
    std::string SignatureOf(const Entries& entries, const script::CodeKey& key) {
        // The archive signed here has no signature entry yet. With() adds it afterwards and the
        // result must still verify, so the signature cannot cover its own entry.
        return script::SignCodeArchive(Zip(entries), key);
    }
    // Takes the entries by value, so the caller's list stays unsigned and can be reused for the
    // next case.
    static Entries With(Entries entries, std::string signature) {
        entries.emplace_back(std::string(script::kCodeSignatureEntry), std::move(signature));
        return entries;
    }
};

TEST_F(CodeSignatureTest, EveryChangeToTheEntriesBreaksTheSignatureButTheirOrderDoesNot) {
    const std::string signature = SignatureOf(kEntries, privateKey);
    ASSERT_EQ(signature.size(), script::kCodeSignatureSize);
    // A well-formed signature over the same entries by an unrelated key, so that case can fail on
    // the key alone.
    const std::string otherSignature =
        SignatureOf(kEntries, script::CodeKey::PrivateFromPem(support::MakeCodeKeyPair().privatePem));
    const std::string signedZip = Zip(With(kEntries, signature));

    auto changed = kEntries;
    // Offset 1500 lies inside the run of 3000 'h' characters; flipping the lowest bit makes one of
    // them 'i' and keeps the length.
    changed[1].second[1500] ^= 0x01;
    // Too short for deflate to shrink: stored as it is, which the zip reader
    // checks differently from a compressed entry.
    auto changedStored = kEntries;
    changedStored[2].second[5] ^= 0x01;
    auto added = kEntries;
    added.emplace_back("Assets/LuaCode/Extra.bytes", "return 1");
    auto removed = kEntries;
    removed.pop_back();
    auto renamed = kEntries;
    renamed[0].first = "Assets/LuaCode/LuaMain2.bytes";
    auto swapped = kEntries;
    // Swaps whole pairs, so each name keeps its content and the order is all that differs.
    std::swap(swapped[0], swapped[2]);
    // Two entries of one name: the second one's name patched in place, in its
    // local header and in the central directory alike.
    auto twins = kEntries;
    twins.emplace_back("Assets/LuaCode/Twin1.bytes", "return 1");
    twins.emplace_back("Assets/LuaCode/Twin2.bytes", "return 2");
    std::string duplicated = Zip(With(twins, signature));
    // Offset 4 within the match is the digit after "Twin". Each pass turns one "Twin2" into
    // "Twin1", so that match is gone and the search ends. A zip's CRC covers the content and not
    // the name, so the archive still reads.
    for (std::size_t at; (at = duplicated.find("Twin2.bytes")) != std::string::npos;) duplicated[at + 4] = '1';

    struct Case {
        const char* name;
        std::string archive;
        bool ok;
        const char* reason;
    };
    // The bad archives must fail for the stated reason, not just fail. The duplicated one also
    // carries a signature made for other entries, yet the name clash is what must be reported.
    // Cutting 30 bytes hits the end-of-central-directory record, which a zip reader looks for at
    // the end of the file.
    const Case cases[] = {
        {"signed and untouched", signedZip, true, ""},
        {"two entries swapped in the zip", Zip(With(swapped, signature)), true, ""},
        {"one byte of one entry changed", Zip(With(changed, signature)), false, "signature does not match"},
        {"one byte of a stored entry changed", Zip(With(changedStored, signature)), false, "signature does not match"},
        {"an entry added", Zip(With(added, signature)), false, "signature does not match"},
        {"an entry removed", Zip(With(removed, signature)), false, "signature does not match"},
        {"an entry renamed", Zip(With(renamed, signature)), false, "signature does not match"},
        {"the signature entry removed", Zip(kEntries), false, "not signed (no code.signature entry)"},
        {"signed with another key", Zip(With(kEntries, otherSignature)), false, "signature does not match"},
        {"a signature entry one byte long", Zip(With(kEntries, signature + "x")), false,
         "signature entry is 65 bytes, not 64"},
        {"an empty signature entry", Zip(With(kEntries, "")), false, "signature entry is 0 bytes, not 64"},
        {"a signature entry of garbage", Zip(With(kEntries, std::string(64, 'x'))), false, "signature does not match"},
        {"a truncated archive", signedZip.substr(0, signedZip.size() - 30), false, "not a zip archive"},
        {"half an archive", signedZip.substr(0, signedZip.size() / 2), false, "not a zip archive"},
        {"two entries of one name", duplicated, false, "two of its entries have the same name"},
        {"no bytes at all", "", false, "not a zip archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const script::CodeCheck check = script::VerifyCodeArchive(c.archive, publicKey);
        EXPECT_EQ(check.ok, c.ok) << check.reason;
        if (c.ok) {
            EXPECT_EQ(check.reason, "");
            // The signature entry is left out of the count: 3 here, though the zip holds 4.
            EXPECT_EQ(check.entries, kEntries.size());
        } else {
            EXPECT_THAT(check.reason, HasSubstr(c.reason));
        }
    }
}

// The whole file rewritten with the signature added: the other entries keep
// their bytes, and signing again replaces the one signature entry.
TEST_F(CodeSignatureTest, SigningAFileAddsOneEntryAndSigningAgainReplacesIt) {
    const std::string path = dir.WriteZip("code.zip", kEntries);
    script::SignCodeArchiveFile(path, privateKey);
    EXPECT_TRUE(script::VerifyCodeArchive(*support::ReadFile(path), publicKey).ok);

    // Signing again with a different key makes the replacement visible: the first key must stop
    // matching and the second must start.
    const auto other = support::MakeCodeKeyPair();
    script::SignCodeArchiveFile(path, script::CodeKey::PrivateFromPem(other.privatePem));
    const std::string bytes = *support::ReadFile(path);
    EXPECT_FALSE(script::VerifyCodeArchive(bytes, publicKey).ok);
    EXPECT_TRUE(script::VerifyCodeArchive(bytes, script::CodeKey::PublicFromPem(other.publicPem)).ok);

    auto archive = engine::AssetArchive::LoadFromMemory(bytes);
    ASSERT_TRUE(archive);
    // One signature entry after two signings: 3 + 1 names, where appending a second one would give
    // 5.
    EXPECT_EQ(archive->GetAllAssetNames().size(), kEntries.size() + 1);
    for (const auto& [name, content] : kEntries) EXPECT_EQ(archive->LoadText(name), content) << name;
}

TEST_F(CodeSignatureTest, OnlyEd25519KeysOfTheRightHalfAreTaken) {
    const auto rsa = support::MakeCodeKeyPair("RSA");
    const auto x25519 = support::MakeCodeKeyPair("X25519");
    struct Case {
        const char* name;
        std::string pem;
        bool asPrivate;
        const char* reason;
    };
    const Case cases[] = {
        {"a private key where the public one belongs", keys.privatePem, false, "not a PEM public key"},
        {"a public key where the private one belongs", keys.publicPem, true, "not a PEM private key"},
        {"an RSA public key", rsa.publicPem, false, "not an Ed25519 key (it is RSA)"},
        {"an RSA private key", rsa.privatePem, true, "not an Ed25519 key (it is RSA)"},
        {"an X25519 public key", x25519.publicPem, false, "not an Ed25519 key (it is X25519)"},
        {"no key at all", "hello", false, "not a PEM public key"},
        {"an empty file", "", true, "not a PEM private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The key itself is dropped; the case is about the exception. An exception of another
            // type is not caught here and fails the test.
            c.asPrivate ? script::CodeKey::PrivateFromPem(c.pem) : script::CodeKey::PublicFromPem(c.pem);
            // Reached when nothing was thrown. ADD_FAILURE does not return, so the remaining cases
            // still run.
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason));
        }
    }
    EXPECT_THROW(script::CodeKey::PublicFromFile(dir.Path("missing.pem")), std::invalid_argument);
    // Checking needs only the public half; signing needs the private one.
    EXPECT_THROW(script::SignCodeArchive(Zip(kEntries), publicKey), std::runtime_error);
    // A private key holds its public half as well, so it can check what it signed.
    EXPECT_TRUE(script::VerifyCodeArchive(Zip(With(kEntries, SignatureOf(kEntries, privateKey))), privateKey).ok);
}

}  // namespace
