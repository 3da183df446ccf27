// OpenSSL's key and parameter handles owned by unique_ptr, for the key formats and the signature
// checks that do RSA and ECDSA maths with OpenSSL. Include only from a .cpp file that links
// OpenSSL itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace services::keys {

// Cleared before it is freed: a number may be a private key's part.
struct BignumDeleter {
    void operator()(BIGNUM* number) const noexcept { BN_clear_free(number); }
};
struct BnContextDeleter {
    void operator()(BN_CTX* context) const noexcept { BN_CTX_free(context); }
};
struct ParamBuildDeleter {
    void operator()(OSSL_PARAM_BLD* build) const noexcept { OSSL_PARAM_BLD_free(build); }
};
struct ParamsDeleter {
    void operator()(OSSL_PARAM* params) const noexcept { OSSL_PARAM_free(params); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;
using BnContextPtr = std::unique_ptr<BN_CTX, BnContextDeleter>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildDeleter>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, ParamsDeleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

// The number an mpint field holds (its content as WireReader::mpint gives it); null when OpenSSL
// cannot allocate it.
inline BignumPtr to_bignum(std::span<const std::uint8_t> mpint) {
    return BignumPtr(BN_bin2bn(mpint.data(), static_cast<int>(mpint.size()), nullptr));
}

} // namespace services::keys
