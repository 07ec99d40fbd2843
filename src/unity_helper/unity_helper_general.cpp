// UnityHelper: hashes, encodings, clocks, identifiers and regular expressions.
// The members that only forward to the engine live in unity_helper_engine.cpp.
#include "unity_helper/unity_helper.h"

#include "util/regex.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtx NewMd5() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
    return ctx;
}

std::string FinishHex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) throw std::runtime_error("MD5 failed");
    return UnityHelper::ByteToHexString(std::span<const std::uint8_t>(digest, len));
}

std::string Md5Hex(const void* data, std::size_t size) {
    MdCtx ctx = NewMd5();
    EVP_DigestUpdate(ctx.get(), data, size);
    return FinishHex(ctx.get());
}

// The UTF-8 sequence that starts at p: how many bytes it spans and whether
// they form one valid character. An invalid one spans its maximal valid
// prefix (at least one byte), which becomes one replacement character, the
// Unicode recommended practice. Overlong forms, surrogates and code points
// above U+10FFFF are invalid.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

Utf8Sequence ScanUtf8(const std::uint8_t* p, std::size_t left) {
    std::uint8_t b = p[0];
    if (b < 0x80) return {1, true};
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t i = 1;
    if (i < left && p[i] >= lo && p[i] <= hi) {
        ++i;
        while (i < len && i < left && p[i] >= 0x80 && p[i] <= 0xBF) ++i;
    }
    return {i, i == len};
}

std::int64_t MillisecondsSinceYearOne(std::chrono::system_clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ms + UnityHelper::unixStartTime;
}

std::uint32_t ReverseBytes(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

}  // namespace

std::optional<std::string> UnityHelper::GetFileMD5(const std::string& fileName) {
    if (fileName.find('\0') != std::string::npos) return std::nullopt;  // would name another file
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Opened for reading and writing, as the callers have always required; a
    // file that cannot be opened that way gives null like a missing one.
    int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    try {
        MdCtx ctx = NewMd5();
        constexpr std::size_t kChunk = 1 << 20;
        std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[kChunk]);
        for (;;) {
            ssize_t n = ::read(fd, buf.get(), kChunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        return FinishHex(ctx.get());
    } catch (const std::exception&) {
        ::close(fd);
        return std::nullopt;
    }
}

std::string UnityHelper::MD5String(std::string_view text) { return Md5Hex(text.data(), text.size()); }

std::string UnityHelper::MD5Buf(std::span<const std::uint8_t> bytes) { return Md5Hex(bytes.data(), bytes.size()); }

std::string UnityHelper::ByteToHexString(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return out;
}

std::string UnityHelper::EncodeBase64(std::span<const std::uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length; feed it in pieces of whole triples.
    constexpr std::size_t kPiece = 3u << 20;
    std::size_t in = 0, pos = 0;
    while (in < bytes.size()) {
        std::size_t n = std::min(kPiece, bytes.size() - in);
        int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + pos), bytes.data() + in, static_cast<int>(n));
        pos += static_cast<std::size_t>(written);
        in += n;
    }
    out.resize(pos);
    return out;
}

std::string UnityHelper::ByteToString(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        Utf8Sequence seq = ScanUtf8(p, left);
        if (seq.valid) {
            out.append(reinterpret_cast<const char*>(p), seq.length);
        } else {
            out.append("\xEF\xBF\xBD");
        }
        p += seq.length;
        left -= seq.length;
    }
    return out;
}

std::int64_t UnityHelper::CurrentTicks() { return MillisecondsSinceYearOne(std::chrono::system_clock::now()); }

std::int64_t UnityHelper::CurrentUnixTime() { return GetUnixTime(CurrentTicks()); }

std::int64_t UnityHelper::GenerateId6w(std::int64_t localTicks100ns, float gameSeconds) {
    auto t = static_cast<std::uint64_t>(localTicks100ns);
    std::uint32_t a = ReverseBytes(static_cast<std::uint32_t>(t >> 32));
    std::uint32_t b = ReverseBytes(static_cast<std::uint32_t>(t));
    float scaled = gameSeconds * 1000.0f;
    // Truncation to unsigned 32 bits; out-of-range clocks (negative, NaN,
    // beyond 2^32) give 0 instead of undefined behaviour.
    std::uint32_t m = 0;
    if (scaled >= 0.0f && scaled < 4294967296.0f) m = static_cast<std::uint32_t>(scaled);
    return static_cast<std::int64_t>(a ^ m ^ b);
}

bool UnityHelper::RegexMatch(std::string_view str, std::string_view reg, bool isMultiLine) {
    try {
        return Util::Regex(reg, Util::Regex::Options{.multiLine = isMultiLine}).IsMatch(str);
    } catch (const std::exception&) {
        return false;
    }
}
