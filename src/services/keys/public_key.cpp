// Public key blobs of the three supported families, fingerprints and public key lines.
#include "services/keys/public_key.h"

#include <sodium.h>

#include <array>
#include <optional>

namespace services::keys {

namespace {

// Turns a public key blob into a family and type name, or into the reason it cannot be used, and
// derives the fingerprint and text line from the same blob. decode_public_key reads the type name,
// family_of decides whether it is supported, and read_public_fields then takes the rest from the
// same reader, whose position carries over between the steps. fingerprint and public_key_line work
// on the raw blob without decoding it, so validity has to be settled first, as
// fingerprint_from_ssh_public_key does.
struct EcdsaCurve {
    std::string_view type_name;
    std::string_view curve_name;
    // The marker byte plus two coordinates, each rounded up to whole bytes: 1 + 2 * 32 = 65 for
    // P-256, and 1 + 2 * 66 = 133 for P-521, since 521 bits need 66 bytes.
    std::size_t point_bytes; // uncompressed: 0x04, then x and y
};

constexpr std::array<EcdsaCurve, 3> ecdsa_curves{{
    {"ecdsa-sha2-nistp256", "nistp256", 65},
    {"ecdsa-sha2-nistp384", "nistp384", 97},
    {"ecdsa-sha2-nistp521", "nistp521", 133},
}};

constexpr std::size_t ed25519_public_bytes = 32;

// The result points into the static table, so it stays valid and is not freed. Null means the type
// is not one of these curves.
const EcdsaCurve* ecdsa_curve(std::string_view type_name) {
    for (const auto& curve : ecdsa_curves)
        if (curve.type_name == type_name)
            return &curve;
    return nullptr;
}

// The name an unsupported algorithm is reported by.
std::string unsupported_name(std::string_view type_name) {
    if (type_name == "ssh-dss")
        return "Dsa";
    if (type_name == "sk-ecdsa-sha2-nistp256@openssh.com")
        return "SkEcdsaSha2NistP256";
    if (type_name == "sk-ssh-ed25519@openssh.com")
        return "SkEd25519";
    return std::string(type_name);
}

// nullopt makes decode_public_key report Unsupported rather than Malformed. A type added here also
// needs a branch in read_public_fields, or its keys end up as Malformed with "unknown key type".
std::optional<storage::models::KeyAlgorithm> family_of(std::string_view type_name) {
    if (type_name == "ssh-ed25519")
        return storage::models::KeyAlgorithm::Ed25519;
    if (type_name == "ssh-rsa")
        return storage::models::KeyAlgorithm::Rsa;
    if (ecdsa_curve(type_name))
        return storage::models::KeyAlgorithm::Ecdsa;
    return std::nullopt;
}

} // namespace

WireResult<std::span<const std::uint8_t>> read_public_fields(std::string_view type_name, WireReader& reader) {
    const auto start = reader.rest();
    // The consumed length is how much the reader's remainder has shrunk since the start: 4 length
    // bytes + 32 key bytes = 36 for Ed25519. The span keeps the length prefixes and points into
    // the buffer being read, so it must not outlive it.
    auto fields_so_far = [&] { return start.first(start.size() - reader.rest().size()); };
    if (type_name == "ssh-ed25519") {
        auto key = reader.string();
        if (!key)
            return std::unexpected(key.error());
        if (key->size() != ed25519_public_bytes)
            return std::unexpected("Ed25519 public key is not 32 bytes");
        return fields_so_far();
    }
    if (type_name == "ssh-rsa") {
        auto exponent = reader.mpint();
        if (!exponent)
            return std::unexpected(exponent.error());
        auto modulus = reader.mpint();
        if (!modulus)
            return std::unexpected(modulus.error());
        return fields_so_far();
    }
    if (const auto* curve = ecdsa_curve(type_name)) {
        auto curve_name = reader.text();
        if (!curve_name)
            return std::unexpected(curve_name.error());
        // The blob names the curve twice, in the key type and in this field. The point's size is
        // checked against the key type's curve, so the two must agree.
        if (*curve_name != curve->curve_name)
            return std::unexpected("curve " + std::string(*curve_name) + " does not match key type " +
                                   std::string(type_name));
        auto point = reader.string();
        if (!point)
            return std::unexpected(point.error());
        // The size comparison comes first so that an empty point never reaches the index.
        if (point->size() != curve->point_bytes || (*point)[0] != 0x04)
            return std::unexpected("ECDSA public key is not an uncompressed point of the curve");
        return fields_so_far();
    }
    return std::unexpected("unknown key type " + std::string(type_name));
}

std::expected<PublicKey, KeyProblem> decode_public_key(std::span<const std::uint8_t> blob) {
    WireReader reader(blob);
    auto type_name = reader.text();
    if (!type_name)
        return std::unexpected(KeyProblem{KeyProblem::Kind::Malformed, type_name.error()});
    auto family = family_of(*type_name);
    if (!family)
        return std::unexpected(KeyProblem{KeyProblem::Kind::Unsupported, unsupported_name(*type_name)});
    auto fields = read_public_fields(*type_name, reader);
    if (!fields)
        return std::unexpected(KeyProblem{KeyProblem::Kind::Malformed, fields.error()});
    // The fingerprint covers the whole blob, so extra bytes would give the same key a different
    // fingerprint.
    if (!reader.at_end())
        return std::unexpected(KeyProblem{KeyProblem::Kind::Malformed, "trailing data after the public key"});
    return PublicKey{*family, std::string(*type_name)};
}

std::string fingerprint(std::span<const std::uint8_t> blob) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), blob.data(), blob.size());
    // 32 digest bytes make 43 Base64 characters without padding, after the 7 of the prefix.
    return "SHA256:" + base64_encode(digest, Padding::No);
}

std::string public_key_line(std::string_view type_name, std::span<const std::uint8_t> blob, std::string_view comment) {
    std::string line(type_name);
    line += ' ';
    line += base64_encode(blob, Padding::Yes);
    if (!comment.empty()) {
        line += ' ';
        line += comment;
    }
    return line;
}

Result<ServerKeyIdentity> fingerprint_from_ssh_public_key(std::span<const std::uint8_t> blob) {
    auto key = decode_public_key(blob);
    if (!key) {
        if (key.error().kind == KeyProblem::Kind::Unsupported)
            return std::unexpected(AppError::host_key("Unsupported server key algorithm: " + key.error().text));
        return std::unexpected(AppError::host_key("Unknown server key: " + key.error().text));
    }
    return ServerKeyIdentity{std::string(storage::models::key_algorithm_text(key->family)), key->type_name,
                             fingerprint(blob)};
}

} // namespace services::keys
