#include "script/code_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace script {
namespace {

// Leads the canonical form, so a signature made for anything else can never
// pass for one of these (and a later layout can use another label).
constexpr std::string_view kDigestLabel = "virelune code archive, signed entries, v1";
constexpr std::time_t kSignatureTime = 946684800;  // 2000-01-01, as `virelune pack` stamps its entries

using Digest = std::array<unsigned char, 64>;

std::string OpenSslError(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha512(), nullptr) != 1)
            throw std::runtime_error("cannot start SHA-512: " + OpenSslError("out of memory"));
    }
    void Bytes(const void* data, std::size_t size) {
        if (!TryBytes(data, size)) throw std::runtime_error("SHA-512 failed");
    }
    // For callers that must not throw (inside libzip's calls).
    bool TryBytes(const void* data, std::size_t size) noexcept {
        return size == 0 || EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    }
    // Fixed-width little-endian integers keep the form unambiguous.
    void Number(std::uint64_t value, int width) {
        unsigned char out[8];
        for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
        Bytes(out, static_cast<std::size_t>(width));
    }
    void Text(std::string_view text) {
        Number(text.size(), 8);
        Bytes(text.data(), text.size());
    }
    Digest Finish() {
        Digest digest{};
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != digest.size())
            throw std::runtime_error("SHA-512 failed");
        return digest;
    }

private:
    MdCtx ctx_;
};

// Archive bytes in memory, read by libzip through a source of our own. For
// an entry's stored bytes the source hashes what libzip asks for straight
// from memory (`HashReadsInto`): the bytes hashed are exactly the ones at the
// offsets libzip itself works out for that entry, which are the ones it
// inflates for the loader. A compressed entry read raw passes through
// libzip's window unexamined, so for it the copy into the caller's buffer,
// which would add a third to the cost of the check, is skipped; a stored
// entry goes through libzip's CRC check even raw, so it is copied as well.
class MemoryZip {
public:
    // Null, and `error` set, when the bytes are no zip archive.
    static std::unique_ptr<MemoryZip> Open(std::string_view bytes, std::string& error) {
        if (bytes.empty()) {
            error = "not a zip archive (empty)";
            return nullptr;
        }
        std::unique_ptr<MemoryZip> self(new MemoryZip(bytes));
        zip_error_t ze;
        zip_error_init(&ze);
        zip_source_t* source = zip_source_function_create(&MemoryZip::Callback, self.get(), &ze);
        // Local headers must agree with the central directory, so there is
        // one reading of where each entry's bytes are.
        zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &ze) : nullptr;
        if (!zip) {
            // libzip's "File already exists" is its word for two entries of one name.
            error = zip_error_code_zip(&ze) == ZIP_ER_EXISTS
                        ? std::string("two of its entries have the same name")
                        : std::string("not a zip archive (") + zip_error_strerror(&ze) + ")";
            if (source) zip_source_free(source);
            zip_error_fini(&ze);
            return nullptr;
        }
        zip_error_fini(&ze);
        self->zip_.reset(zip);
        return self;
    }
    ~MemoryZip() {
        zip_.reset();  // before the state its source uses
        zip_error_fini(&error_);
    }

    zip_t* get() const { return zip_.get(); }
    // While set, every read is hashed; `copyToo` says whether it is also
    // copied out to libzip.
    void HashReadsInto(Hasher* hasher, bool copyToo) {
        hashTo_ = hasher;
        copyToo_ = copyToo;
    }

private:
    explicit MemoryZip(std::string_view bytes) : bytes_(bytes) { zip_error_init(&error_); }

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) noexcept {
        auto* self = static_cast<MemoryZip*>(state);
        const zip_uint64_t size = self->bytes_.size();
        switch (cmd) {
            case ZIP_SOURCE_OPEN:
                self->pos_ = 0;
                return 0;
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_READ: {
                const zip_uint64_t n = std::min(len, size - std::min(self->pos_, size));
                const char* from = self->bytes_.data() + self->pos_;
                if (self->hashTo_ && !self->hashTo_->TryBytes(from, static_cast<std::size_t>(n))) {
                    zip_error_set(&self->error_, ZIP_ER_INTERNAL, 0);
                    return -1;
                }
                if ((!self->hashTo_ || self->copyToo_) && n > 0) std::memcpy(data, from, static_cast<std::size_t>(n));
                self->pos_ += n;
                return static_cast<zip_int64_t>(n);
            }
            case ZIP_SOURCE_STAT: {
                if (len < sizeof(zip_stat_t)) {
                    zip_error_set(&self->error_, ZIP_ER_INVAL, 0);
                    return -1;
                }
                auto* st = static_cast<zip_stat_t*>(data);
                zip_stat_init(st);
                st->size = size;
                st->comp_size = size;
                st->comp_method = ZIP_CM_STORE;
                st->encryption_method = ZIP_EM_NONE;
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&self->error_, data, len);
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t to = zip_source_seek_compute_offset(self->pos_, size, data, len, &self->error_);
                if (to < 0) return -1;
                self->pos_ = static_cast<zip_uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(self->pos_);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                      ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
            default:
                zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    std::string_view bytes_;
    zip_uint64_t pos_ = 0;
    Hasher* hashTo_ = nullptr;
    bool copyToo_ = true;
    zip_error_t error_;
    ZipPtr zip_;
};

struct Entry {
    std::string name;
    zip_uint64_t index = 0;
};

// The digest of the canonical form, and where the signature entry is (-1:
// none). A fault of the archive comes back as `error`, nothing thrown.
struct Canonical {
    Digest digest{};
    zip_int64_t signatureIndex = -1;
    std::size_t entries = 0;
    std::string error;
};

Canonical CanonicalDigest(MemoryZip& archive) {
    zip_t* zip = archive.get();
    Canonical result;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        // Names as the loader looks them up (decoded the same way).
        const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (!name) {
            result.error = "entry " + std::to_string(i) + " has no readable name";
            return result;
        }
        if (kCodeSignatureEntry == name) {
            if (result.signatureIndex >= 0) {
                result.error = "entry " + std::string(kCodeSignatureEntry) + " appears twice";
                return result;
            }
            result.signatureIndex = i;
            continue;
        }
        entries.push_back({name, static_cast<zip_uint64_t>(i)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    // A loader finds one of two equal names; which one is the zip's business.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].name == entries[i - 1].name) {
            result.error = "entry " + entries[i].name + " appears twice";
            return result;
        }
    }

    Hasher hash;
    hash.Text(kDigestLabel);
    hash.Number(entries.size(), 8);
    // Handed to libzip for the raw reads; what lands in it is not used here.
    std::vector<char> buffer(1 << 16);
    for (const auto& entry : entries) {
        zip_stat_t st;
        zip_stat_init(&st);
        constexpr zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
        if (zip_stat_index(zip, entry.index, 0, &st) != 0 || (st.valid & needed) != needed) {
            result.error = "entry " + entry.name + " cannot be read (" + zip_strerror(zip) + ")";
            return result;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            result.error = "entry " + entry.name + " is encrypted";
            return result;
        }
        hash.Text(entry.name);
        hash.Number(st.comp_method, 2);
        hash.Number(st.size, 8);
        hash.Number(st.comp_size, 8);
        hash.Number(st.crc, 4);
        // The stored bytes themselves: what the loader inflates.
        std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(zip, entry.index, ZIP_FL_COMPRESSED));
        if (!file) {
            result.error = "entry " + entry.name + " cannot be read (" + zip_strerror(zip) + ")";
            return result;
        }
        zip_uint64_t total = 0;
        zip_int64_t got;
        archive.HashReadsInto(&hash, st.comp_method == ZIP_CM_STORE);
        while ((got = zip_fread(file.get(), buffer.data(), buffer.size())) > 0) total += static_cast<zip_uint64_t>(got);
        archive.HashReadsInto(nullptr, true);
        if (got < 0 || total != st.comp_size) {
            result.error = "entry " + entry.name + " cannot be read (" +
                           (got < 0 ? zip_file_strerror(file.get()) : "shorter than its header says") + ")";
            return result;
        }
    }
    result.digest = hash.Finish();
    result.entries = entries.size();
    return result;
}

std::shared_ptr<evp_pkey_st> ReadPem(std::string_view pem, bool isPrivate) {
    if (pem.size() > static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("the key file is too large");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) throw std::invalid_argument("out of memory");
    // No pass phrase prompt: a build or a device has no one to answer it.
    auto noPassphrase = [](char*, int, int, void*) -> int { return -1; };
    EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!key) {
        ERR_clear_error();
        throw std::invalid_argument(isPrivate ? "not a PEM private key without a pass phrase"
                                              : "not a PEM public key (BEGIN PUBLIC KEY)");
    }
    std::shared_ptr<evp_pkey_st> owned(key, &EVP_PKEY_free);
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        const char* type = EVP_PKEY_get0_type_name(key);
        throw std::invalid_argument(std::string("not an Ed25519 key (it is ") + (type ? type : "of another kind") +
                                    ")");
    }
    return owned;
}

std::string ReadKeyFile(const std::filesystem::path& path) {
    try {
        return ReadWholeFile(path);
    } catch (const std::runtime_error& e) {
        throw std::invalid_argument(e.what());
    }
}

}  // namespace

CodeKey CodeKey::PublicFromPem(std::string_view pem) { return CodeKey(ReadPem(pem, false), false); }
CodeKey CodeKey::PrivateFromPem(std::string_view pem) { return CodeKey(ReadPem(pem, true), true); }
CodeKey CodeKey::PublicFromFile(const std::filesystem::path& path) { return PublicFromPem(ReadKeyFile(path)); }
CodeKey CodeKey::PrivateFromFile(const std::filesystem::path& path) { return PrivateFromPem(ReadKeyFile(path)); }

std::optional<ContentVersion> ParseContentVersion(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t at = 0;
    auto number = [&](int& out) {
        while (at < text.size() && blank(text[at])) ++at;
        long long value = 0;
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= INT32_MAX)
            value = value * 10 + (text[at++] - '0');
        if (at == start || value < 1 || value > INT32_MAX) return false;
        out = static_cast<int>(value);
        return true;
    };
    ContentVersion v;
    if (!number(v.minor) || at == text.size() || !blank(text[at]) || !number(v.major)) return std::nullopt;
    while (at < text.size() && blank(text[at])) ++at;
    if (at != text.size()) return std::nullopt;
    return v;
}

CodeCheck VerifyCodeArchive(std::string_view archive, const CodeKey& publicKey) {
    CodeCheck check;
    try {
        std::string error;
        auto zip = MemoryZip::Open(archive, error);
        if (!zip) {
            check.reason = error;
            return check;
        }
        Canonical canonical = CanonicalDigest(*zip);
        if (!canonical.error.empty()) {
            check.reason = canonical.error;
            return check;
        }
        if (canonical.signatureIndex < 0) {
            check.reason = "it is not signed (no " + std::string(kCodeSignatureEntry) + " entry)";
            return check;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip->get(), static_cast<zip_uint64_t>(canonical.signatureIndex), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE)) {
            check.reason = "its signature entry cannot be read";
            return check;
        }
        if (st.size != kCodeSignatureSize) {
            check.reason = "its signature entry is " + std::to_string(st.size) + " bytes, not " +
                           std::to_string(kCodeSignatureSize);
            return check;
        }
        unsigned char signature[kCodeSignatureSize];
        std::unique_ptr<zip_file_t, ZipFileClose> file(
            zip_fopen_index(zip->get(), static_cast<zip_uint64_t>(canonical.signatureIndex), 0));
        if (!file || zip_fread(file.get(), signature, sizeof signature) != static_cast<zip_int64_t>(sizeof signature)) {
            check.reason = "its signature entry cannot be read";
            return check;
        }

        MdCtx ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
            check.reason = "the key cannot check signatures: " + OpenSslError("unknown error");
            return check;
        }
        const int verdict =
            EVP_DigestVerify(ctx.get(), signature, sizeof signature, canonical.digest.data(), canonical.digest.size());
        ERR_clear_error();
        if (verdict != 1) {
            check.reason = "its signature does not match (the archive was altered, or signed with another key)";
            return check;
        }
        if (const zip_int64_t at = zip_name_locate(zip->get(), kCodeVersionEntry.data(), 0); at >= 0) {
            // Checked above with the rest; small, so read whole.
            char text[64];
            std::unique_ptr<zip_file_t, ZipFileClose> entry(
                zip_fopen_index(zip->get(), static_cast<zip_uint64_t>(at), 0));
            const zip_int64_t got = entry ? zip_fread(entry.get(), text, sizeof text) : -1;
            check.contentVersion = got >= 0 && got < static_cast<zip_int64_t>(sizeof text)
                                       ? ParseContentVersion(std::string_view(text, static_cast<std::size_t>(got)))
                                       : std::nullopt;
            if (!check.contentVersion) {
                check.reason = "its " + std::string(kCodeVersionEntry) + " entry is no content version";
                return check;
            }
        }
        check.ok = true;
        check.entries = canonical.entries;
    } catch (const std::exception& e) {
        // Out of memory, or OpenSSL failing: still a refusal, never a crash.
        check.ok = false;
        check.reason = std::string("cannot be checked: ") + e.what();
    }
    return check;
}

std::string SignCodeArchive(std::string_view archive, const CodeKey& privateKey) {
    if (!privateKey.isPrivate()) throw std::runtime_error("signing needs the private key, not the public one");
    std::string error;
    auto zip = MemoryZip::Open(archive, error);
    if (!zip) throw std::runtime_error(error);
    Canonical canonical = CanonicalDigest(*zip);
    if (!canonical.error.empty()) throw std::runtime_error(canonical.error);

    MdCtx ctx(EVP_MD_CTX_new());
    std::string signature(kCodeSignatureSize, '\0');
    std::size_t size = signature.size();
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, privateKey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, canonical.digest.data(),
                       canonical.digest.size()) != 1 ||
        size != kCodeSignatureSize)
        throw std::runtime_error("cannot sign: " + OpenSslError("unknown error"));
    return signature;
}

void SignCodeArchiveFile(const std::filesystem::path& zipFile, const CodeKey& privateKey) {
    const std::string signature = SignCodeArchive(ReadWholeFile(zipFile), privateKey);

    int code = 0;
    zip_t* raw = zip_open(zipFile.c_str(), 0, &code);
    if (!raw) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("cannot open " + zipFile.string() + ": " + text);
    }
    ZipPtr zip(raw);
    zip_source_t* source = zip_source_buffer(zip.get(), signature.data(), signature.size(), 0);
    const std::string name(kCodeSignatureEntry);
    zip_int64_t index =
        source ? zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        if (source) zip_source_free(source);
        throw std::runtime_error("cannot add the signature to " + zipFile.string() + ": " + zip_strerror(zip.get()));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip.get(), at, ZIP_CM_STORE, 0) != 0 ||
        zip_file_set_mtime(zip.get(), at, kSignatureTime, 0) != 0)
        throw std::runtime_error("cannot add the signature to " + zipFile.string() + ": " + zip_strerror(zip.get()));
    // zip_close rewrites the file, copying the other entries' stored bytes;
    // `signature` must live until then.
    if (zip_close(zip.get()) != 0)
        throw std::runtime_error("cannot write " + zipFile.string() + ": " + zip_strerror(zip.get()));
    zip.release();

    // The private key holds the public one: check what was written, so a
    // zip writer that re-encoded an entry is caught here, not on a device.
    const CodeCheck check = VerifyCodeArchive(ReadWholeFile(zipFile), privateKey);
    if (!check.ok) throw std::runtime_error("the signed archive does not check: " + check.reason);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    // Straight into the result at its expected size; a file that grows or
    // shrinks meanwhile still reads whole.
    std::error_code ec;
    const auto expected = std::filesystem::file_size(path, ec);
    std::string bytes(ec ? 0 : static_cast<std::size_t>(expected), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

}  // namespace script
