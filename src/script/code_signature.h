// Signed code archives: an Ed25519 signature over every entry of a code
// archive, carried inside the archive as one more entry, so that a device can
// tell the game's own code from code changed on the way or on its storage.
// Used by `virelune pack` (signing, checking) and by the code loading (which
// checks an installed archive before any script of it runs).
//
// What is signed: the SHA-512 of a canonical form of the archive, every entry
// but the signature itself, sorted by name, each as it is stored: its name,
// compression method, sizes, CRC and stored bytes. The zip's own order, time
// stamps and comments do not count. The loader reads an entry's code from
// exactly those stored bytes with the same zip reader, so what was checked is
// what runs; and hashing the stored bytes instead of the inflated ones keeps
// the check to about one pass of SHA-512 over the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_pkey_st;  // OpenSSL's EVP_PKEY

namespace script {

// The entry that carries the signature: the 64 bytes of an Ed25519 signature.
inline constexpr std::string_view kCodeSignatureEntry = "code.signature";
inline constexpr std::size_t kCodeSignatureSize = 64;
// The entry that carries the content version the archive was packed for
// ("<minor> <major>", as in version.txt), covered by the signature like any
// other entry: a device can refuse an older archive served again.
inline constexpr std::string_view kCodeVersionEntry = "content.version";

// A content version; the major number is compared first.
struct ContentVersion {
    int minor = 0;
    int major = 0;
    std::string Text() const { return std::to_string(minor) + " " + std::to_string(major); }
    friend bool operator<(const ContentVersion& a, const ContentVersion& b) {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    }
};
// "<minor> <major>": two whole numbers from 1 to 2^31-1 separated by blanks,
// with blanks or a line end around them; anything else is none.
std::optional<ContentVersion> ParseContentVersion(std::string_view text);

// An Ed25519 key read from PEM: a public key (SubjectPublicKeyInfo, what
// `openssl pkey -pubout` writes) to check, a private key (PKCS#8, what
// `openssl genpkey -algorithm ed25519` writes) to sign.
class CodeKey {
public:
    // Throw std::invalid_argument saying why when the text is no such key.
    static CodeKey PublicFromPem(std::string_view pem);
    static CodeKey PrivateFromPem(std::string_view pem);
    // As above, reading the file; a file that cannot be read throws too.
    static CodeKey PublicFromFile(const std::filesystem::path& path);
    static CodeKey PrivateFromFile(const std::filesystem::path& path);

    bool isPrivate() const { return private_; }
    evp_pkey_st* get() const { return key_.get(); }

private:
    CodeKey(std::shared_ptr<evp_pkey_st> key, bool isPrivate) : key_(std::move(key)), private_(isPrivate) {}
    std::shared_ptr<evp_pkey_st> key_;
    bool private_ = false;
};

// The outcome of checking an archive.
struct CodeCheck {
    bool ok = false;
    std::string reason;       // why it was refused, for a log line; empty when ok
    std::size_t entries = 0;  // the entries the signature covers
    // The signed content version, when the archive carries one (a good
    // archive whose version entry does not parse is refused).
    std::optional<ContentVersion> contentVersion;
};

// Checks the bytes of a whole archive against a public key. Never throws for
// bad archive bytes: every fault is a refusal with its reason.
CodeCheck VerifyCodeArchive(std::string_view archive, const CodeKey& publicKey);

// The signature of an archive's entries (any signature entry already in it is
// left out, as a check would). Throws std::runtime_error when the bytes are
// no readable zip archive or the key cannot sign.
std::string SignCodeArchive(std::string_view archive, const CodeKey& privateKey);

// Signs a zip file in place: adds the signature entry, or replaces it, and
// keeps every other entry's stored bytes as they are. Throws
// std::runtime_error saying why when it cannot.
void SignCodeArchiveFile(const std::filesystem::path& zipFile, const CodeKey& privateKey);

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

}  // namespace script
