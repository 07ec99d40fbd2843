// Installed code archives arrive from downloads and the device's storage, and
// with a code key they are parsed and hashed before anything else looks at
// them. Any bytes must give a refusal with a reason or a pass, never a crash.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "script/code_signature.h"

namespace {

// A fixed key, so runs are repeatable; what matters is the parsing before the
// signature is checked.
const script::CodeKey& Key() {
    static const script::CodeKey key = [] {
        unsigned char seed[32] = {};
        for (int i = 0; i < 32; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
        EVP_PKEY* raw = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        if (!raw) std::abort();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), raw);
        EVP_PKEY_free(raw);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        return script::CodeKey::PublicFromPem(std::string(data, static_cast<std::size_t>(size)));
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const script::CodeCheck check =
        script::VerifyCodeArchive(std::string_view(reinterpret_cast<const char*>(data), size), Key());
    // A pass needs a signature by the fixed key, which random bytes do not carry.
    if (check.ok == check.reason.empty()) return 0;
    std::abort();
}
