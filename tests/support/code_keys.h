// Ed25519 key pairs made on the spot for the signing tests, as PEM texts in
// the forms `openssl genpkey` and `openssl pkey -pubout` write.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace support {

struct CodeKeyPair {
    std::string privatePem;  // PKCS#8
    std::string publicPem;   // SubjectPublicKeyInfo
};

inline std::string PemOf(EVP_PKEY* key, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    const int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1) throw std::runtime_error("cannot write a PEM key");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// `type` is an OpenSSL key type name: "ED25519", or another one ("X25519",
// "RSA") to make a key the layer must refuse.
inline CodeKeyPair MakeCodeKeyPair(const char* type = "ED25519") {
    EVP_PKEY* raw = std::string(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                               : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    if (!raw) throw std::runtime_error(std::string("cannot make a ") + type + " key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
    return {PemOf(key.get(), true), PemOf(key.get(), false)};
}

}  // namespace support
