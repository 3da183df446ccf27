// Public keys in their SSH wire encoding: decoding, fingerprints and the one-line OpenSSH form.
// Shared by the saved keys, the server-key check and signature checks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "error/result.h"
#include "services/keys/ssh_wire.h"
#include "storage/models/key_info.h"

namespace services::keys {

// Why a key cannot be used: its encoding is broken (text: the reader's description), or its
// algorithm is not Ed25519, RSA or ECDSA on P-256/384/521 (text: the algorithm's name, "Dsa",
// "SkEcdsaSha2NistP256", "SkEd25519", or the key type as written for any other).
struct KeyProblem {
    enum class Kind { Malformed, Unsupported };
    Kind kind;
    std::string text;
};

struct PublicKey {
    storage::models::KeyAlgorithm family;
    // The SSH name: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", "-nistp384" or "-nistp521".
    std::string type_name;
};

// Decodes a public key blob (RFC 4253 section 6.6). Pure computation, any thread.
std::expected<PublicKey, KeyProblem> decode_public_key(std::span<const std::uint8_t> blob);

// The public fields of a key of a supported type, read from `reader` right after the type name
// (the layout of a public key blob). Gives the fields as encoded.
WireResult<std::span<const std::uint8_t>> read_public_fields(std::string_view type_name, WireReader& reader);

// "SHA256:" and the unpadded Base64 of the blob's SHA-256: 50 characters, as ssh-keygen -l shows.
std::string fingerprint(std::span<const std::uint8_t> blob);

// "<type> <Base64 of the blob>", then a space and the comment when it is not empty.
std::string public_key_line(std::string_view type_name, std::span<const std::uint8_t> blob, std::string_view comment);

// What the server-key check records about a server's key.
struct ServerKeyIdentity {
    std::string family;   // "ed25519", "rsa" or "ecdsa"
    std::string key_type; // the SSH name
    std::string fingerprint;
};

// HOST_KEY "Unknown server key: …" for a blob that does not decode, HOST_KEY "Unsupported server
// key algorithm: …" for another algorithm.
Result<ServerKeyIdentity> fingerprint_from_ssh_public_key(std::span<const std::uint8_t> blob);

} // namespace services::keys
