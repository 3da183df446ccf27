/*
 * Takes OpenSSH SSHSIG signatures from text to a yes or no. A key line and an armored signature
 * are each decoded into owned bytes, with a reason returned for malformed input. The check then
 * compares the embedded key and namespace, rebuilds the signed data from the message's hash and
 * picks an algorithm by the key's type. The signature encoding travels as one reader, already past
 * its format name, and each algorithm requires it to be used up to the last byte. Ed25519 and the
 * message hash come from libsodium, RSA from OpenSSL.
 */
#include "services/toolkit/sshsig.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <openssl/core_names.h>
#include <sodium.h>

#include "services/keys/openssl_handles.h"
#include "services/keys/public_key.h"

namespace services::toolkit::sshsig {
namespace {

using keys::Bytes;
using keys::WireReader;
using keys::WireResult;
using keys::WireWriter;
using keys::BignumPtr;
using keys::DigestContextPtr;
using keys::ParamBuildPtr;
using keys::ParamsPtr;
using keys::PkeyContextPtr;
using keys::PkeyPtr;

constexpr std::string_view begin_line = "-----BEGIN SSH SIGNATURE-----";
constexpr std::string_view end_line = "-----END SSH SIGNATURE-----";
constexpr std::string_view magic = "SSHSIG";
constexpr std::uint32_t sshsig_version = 1;

constexpr std::string_view ed25519_type = "ssh-ed25519";
constexpr std::string_view sk_ed25519_type = "sk-ssh-ed25519@openssh.com";
constexpr std::string_view rsa_type = "ssh-rsa";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Joins a Base64 body wrapped over several lines into one run before it is decoded.
std::string without_ascii_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!is_ascii_space(c))
            out += c;
    }
    return out;
}

// Copies the field, because the decoded blob it is read from is a local of decode_armored and the
// Signature outlives it.
WireResult<Bytes> read_bytes(WireReader& reader) {
    auto field = reader.string();
    if (!field)
        return std::unexpected(field.error());
    return Bytes(field->begin(), field->end());
}

// The public fields of a security-key Ed25519 key: the key and the application ("ssh:" as a rule).
WireResult<std::monostate> read_sk_ed25519_fields(WireReader& reader) {
    auto key = reader.string();
    if (!key)
        return std::unexpected(key.error());
    if (key->size() != crypto_sign_PUBLICKEYBYTES)
        return std::unexpected("Ed25519 public key is not 32 bytes");
    // The application's value is not needed here, but reading it moves the reader on, so that the
    // caller's end check sees only bytes that do not belong to the key.
    auto application = reader.string();
    if (!application)
        return std::unexpected(application.error());
    return std::monostate{};
}

Bytes sha256(std::span<const std::uint8_t> data) {
    Bytes digest(crypto_hash_sha256_BYTES);
    crypto_hash_sha256(digest.data(), data.data(), data.size());
    return digest;
}

Bytes sha512(std::span<const std::uint8_t> data) {
    Bytes digest(crypto_hash_sha512_BYTES);
    crypto_hash_sha512(digest.data(), data.data(), data.size());
    return digest;
}

// What SSHSIG signs in place of the message: the magic, the namespace, the reserved field, the
// hash algorithm and the message's hash by that algorithm. Nothing for another algorithm.
std::optional<Bytes> signed_data(const Signature& signature, std::span<const std::uint8_t> message) {
    Bytes digest;
    if (signature.hash_algorithm == "sha256")
        digest = sha256(message);
    else if (signature.hash_algorithm == "sha512")
        digest = sha512(message);
    else
        return std::nullopt;
    // The magic goes in raw, while the other fields each carry a four-byte length. For the
    // namespace "harbrek-toolkit", an empty reserved field and "sha256" that makes 6 + (4+15) +
    // (4+0) + (4+6) + (4+32) = 75 bytes. The signer built the same bytes, so any change of order
    // or framing makes every signature fail.
    WireWriter writer;
    writer.raw(keys::as_bytes(magic));
    writer.string(signature.name_space);
    writer.string(signature.reserved);
    writer.string(signature.hash_algorithm);
    writer.string(digest);
    return std::move(writer.bytes());
}

// A reader over the fields of a key blob after its type name.
WireReader key_fields(std::span<const std::uint8_t> key_blob) {
    WireReader reader(key_blob);
    (void)reader.text();
    return reader;
}

bool ed25519_verifies(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> data) {
    // libsodium takes bare pointers and reads 32 key bytes and 64 signature bytes from them, so a
    // shorter field would be read past its end without this check.
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
        return false;
    return crypto_sign_verify_detached(signature.data(), data.data(), data.size(), public_key.data()) == 0;
}

// The signature reader arrives with its format name already consumed by verify; exactly one string
// field may remain.
bool verify_ed25519(std::span<const std::uint8_t> key_blob, WireReader& signature, std::span<const std::uint8_t> data) {
    WireReader key = key_fields(key_blob);
    auto public_key = key.string();
    auto bytes = signature.string();
    return public_key && bytes && signature.at_end() && ed25519_verifies(*public_key, *bytes, data);
}

// A security key signs the application's hash, its flags and counter, and the data's hash; the
// flags and counter follow the signature in the encoding.
bool verify_sk_ed25519(std::span<const std::uint8_t> key_blob, WireReader& signature, std::span<const std::uint8_t> data) {
    WireReader key = key_fields(key_blob);
    auto public_key = key.string();
    auto application = key.string();
    auto bytes = signature.string();
    // The emptiness test must come before front() and subspan(1) below, which need at least one
    // byte.
    if (!public_key || !application || !bytes || signature.rest().empty())
        return false;
    // Exactly five bytes must follow the signature: 01 00 00 00 07 reads as flags 1 and counter 7,
    // and a sixth byte is refused.
    const std::uint8_t flags = signature.rest().front();
    WireReader after_flags(signature.rest().subspan(1));
    auto counter = after_flags.u32();
    if (!counter || !after_flags.at_end())
        return false;
    // These parts are joined without length prefixes: 32 + 1 + 4 + 32 = 69 bytes. The data hash
    // here is SHA-256 even when the message itself was hashed with SHA-512.
    WireWriter signed_by_key;
    signed_by_key.raw(sha256(*application));
    signed_by_key.raw(std::span<const std::uint8_t>(&flags, 1));
    signed_by_key.u32(*counter);
    signed_by_key.raw(sha256(data));
    return ed25519_verifies(*public_key, *bytes, signed_by_key.bytes());
}

// Builds an OpenSSL key from the two numbers, or answers null on failure. The builder refers to e
// and n until the parameters are made from it, so both must stay alive that long.
PkeyPtr rsa_public_key(std::span<const std::uint8_t> exponent, std::span<const std::uint8_t> modulus) {
    const BignumPtr e = keys::to_bignum(exponent);
    const BignumPtr n = keys::to_bignum(modulus);
    const ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!e || !n || !build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return nullptr;
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return PkeyPtr(raw);
}

// RFC 8332: PKCS #1 v1.5 with SHA-256 or SHA-512. A signature shorter than the modulus has lost
// its leading zero bytes, which OpenSSH puts back.
bool verify_rsa(std::span<const std::uint8_t> key_blob, std::string_view format, WireReader& signature,
                std::span<const std::uint8_t> data) {
    // The format name, not the key type, chooses this digest, so a signature in the old "ssh-rsa"
    // format is refused. It is separate from the SSHSIG hash algorithm, and the two may differ.
    const EVP_MD* digest = format == "rsa-sha2-256" ? EVP_sha256() : format == "rsa-sha2-512" ? EVP_sha512() : nullptr;
    if (!digest)
        return false;
    WireReader key = key_fields(key_blob);
    // An RSA key blob holds the exponent before the modulus; swapping these reads would build a
    // different key.
    auto exponent = key.mpint();
    auto modulus = key.mpint();
    auto bytes = signature.string();
    if (!exponent || !modulus || !bytes || !signature.at_end())
        return false;
    const PkeyPtr public_key = rsa_public_key(*exponent, *modulus);
    if (!public_key)
        return false;
    const int modulus_bytes = EVP_PKEY_get_size(public_key.get());
    // A signature longer than the modulus must be refused before the subtraction below, which is
    // unsigned and would wrap to a huge size.
    if (modulus_bytes <= 0 || bytes->size() > static_cast<std::size_t>(modulus_bytes))
        return false;
    // For a 3072-bit key the size is 384 bytes, so a 383-byte signature gets one zero byte in
    // front; a full-length one gets none.
    Bytes padded(static_cast<std::size_t>(modulus_bytes) - bytes->size(), 0);
    padded.insert(padded.end(), bytes->begin(), bytes->end());
    const DigestContextPtr context(EVP_MD_CTX_new());
    // Only 1 means a valid signature. OpenSSL can also answer with a negative error, which a plain
    // truth test would accept.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, public_key.get()) == 1 &&
           EVP_DigestVerify(context.get(), padded.data(), padded.size(), data.data(), data.size()) == 1;
}

} // namespace

WireResult<PublicKey> parse_public_key_line(std::string_view line) {
    // With no blank in the line the type takes all of it and the Base64 part is empty, which is
    // refused below. "ssh-ed25519 AAAA me" splits into the type and "AAAA"; "me" is never looked
    // at.
    const auto type_end = std::ranges::find_if(line, is_blank) - line.begin();
    const std::string_view type_name = line.substr(0, static_cast<std::size_t>(type_end));
    std::string_view rest = line.substr(static_cast<std::size_t>(type_end));
    while (!rest.empty() && is_blank(rest.front()))
        rest.remove_prefix(1);
    const std::string_view base64 = rest.substr(0, static_cast<std::size_t>(std::ranges::find_if(rest, is_blank) - rest.begin()));
    if (type_name.empty() || base64.empty())
        return std::unexpected("not a public key line");
    auto blob = keys::base64_decode(base64);
    if (!blob)
        return std::unexpected("the key is not valid Base64");
    WireReader reader(*blob);
    auto inner_type = reader.text();
    if (!inner_type)
        return std::unexpected(inner_type.error());
    // verify chooses the algorithm by the type name alone, so the name on the line has to agree
    // with the one inside the blob.
    if (*inner_type != type_name)
        return std::unexpected("the key's type does not match the line");
    if (type_name == sk_ed25519_type) {
        if (auto fields = read_sk_ed25519_fields(reader); !fields)
            return std::unexpected(fields.error());
    } else if (auto fields = keys::read_public_fields(type_name, reader); !fields) {
        return std::unexpected(fields.error());
    }
    if (!reader.at_end())
        return std::unexpected("trailing data after the public key");
    // The blob is moved out last, since the reader and the inner type are read from it.
    return PublicKey{std::string(type_name), std::move(*blob)};
}

// The begin line must be the very first characters; leading space is not skipped here, so callers
// trim the text beforehand.
WireResult<Signature> decode_armored(std::string_view text) {
    if (!text.starts_with(begin_line))
        return std::unexpected("missing the signature's begin line");
    std::string_view rest = text.substr(begin_line.size());
    // Accepts both LF and CRLF after the begin line, but no other text on that line.
    if (rest.starts_with("\r"))
        rest.remove_prefix(1);
    if (!rest.starts_with("\n"))
        return std::unexpected("missing the signature's begin line");
    const std::size_t end = rest.find(end_line);
    if (end == std::string_view::npos)
        return std::unexpected("missing the signature's end line");
    if (!std::ranges::all_of(rest.substr(end + end_line.size()), is_ascii_space))
        return std::unexpected("text after the signature's end line");
    // The slice still starts with the line break that ended the begin line; it is dropped with the
    // others.
    auto blob = keys::base64_decode(without_ascii_space(rest.substr(0, end)));
    if (!blob)
        return std::unexpected("the signature is not valid Base64");

    WireReader reader(*blob);
    // Taking at most the bytes present lets a blob shorter than six bytes fail the comparison
    // instead of reading out of range. Once it passes, skipping the magic below is within bounds.
    if (!std::ranges::equal(reader.rest().first(std::min(reader.rest().size(), magic.size())), keys::as_bytes(magic)))
        return std::unexpected("not an SSHSIG signature");
    reader = WireReader(reader.rest().subspan(magic.size()));
    auto version = reader.u32();
    if (!version)
        return std::unexpected(version.error());
    if (*version != sshsig_version)
        return std::unexpected("unsupported SSHSIG version");
    Signature signature;
    // The fields have no tags and are told apart by position alone, so the order of these reads is
    // the format.
    auto public_key = read_bytes(reader);
    if (!public_key)
        return std::unexpected(public_key.error());
    auto name_space = reader.text();
    if (!name_space)
        return std::unexpected(name_space.error());
    auto reserved = read_bytes(reader);
    if (!reserved)
        return std::unexpected(reserved.error());
    auto hash_algorithm = reader.text();
    if (!hash_algorithm)
        return std::unexpected(hash_algorithm.error());
    auto signature_bytes = read_bytes(reader);
    if (!signature_bytes)
        return std::unexpected(signature_bytes.error());
    if (!reader.at_end())
        return std::unexpected("trailing data after the signature");
    return Signature{std::move(*public_key), std::string(*name_space), std::move(*reserved),
                     std::string(*hash_algorithm), std::move(*signature_bytes)};
}

std::string armor(std::string_view body) {
    std::string out(begin_line);
    out += '\n';
    out += body;
    out += '\n';
    out += end_line;
    out += '\n';
    return out;
}

bool verify(const PublicKey& key, std::string_view name_space, std::span<const std::uint8_t> message,
            const Signature& signature) {
    // The signature carries its own public key, so without this comparison a signature by another
    // key would not be told apart at this step. The namespace test keeps a signature made for
    // another purpose from counting here.
    if (signature.public_key != key.blob || signature.name_space != name_space)
        return false;
    const auto data = signed_data(signature, message);
    if (!data)
        return false;
    // Reading the format name moves the reader to the signature fields, where the functions below
    // expect it to stand.
    WireReader reader(signature.signature);
    auto format = reader.text();
    if (!format)
        return false;
    if (key.type_name == ed25519_type)
        return *format == ed25519_type && verify_ed25519(key.blob, reader, *data);
    if (key.type_name == sk_ed25519_type)
        return *format == sk_ed25519_type && verify_sk_ed25519(key.blob, reader, *data);
    if (key.type_name == rsa_type)
        return verify_rsa(key.blob, *format, reader, *data);
    return false;
}

} // namespace services::toolkit::sshsig
