// OpenSSH's detached signatures (the SSHSIG format of `ssh-keygen -Y sign`): reading a public-key
// line, decoding an armored signature and checking it for a key, a namespace and a message.
// Pure computation on the arguments; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services/keys/ssh_wire.h"

namespace services::toolkit::sshsig {

// A public key as an OpenSSH key line gives it; the comment is not kept.
struct PublicKey {
    std::string type_name;
    keys::Bytes blob;
};

// The fields of an SSHSIG blob after its magic and version.
struct Signature {
    keys::Bytes public_key;
    std::string name_space;
    keys::Bytes reserved;
    std::string hash_algorithm;
    // The SSH signature encoding: format name, then the signature fields of that format.
    keys::Bytes signature;
};

// "<type> <Base64 blob>[ <comment>]", the blob holding a well-formed key of that type: Ed25519,
// security-key Ed25519, RSA or ECDSA (which parses but never verifies).
keys::WireResult<PublicKey> parse_public_key_line(std::string_view line);

// The "-----BEGIN SSH SIGNATURE-----" line, the Base64 body over any number of lines, the
// "-----END SSH SIGNATURE-----" line; then the blob: magic "SSHSIG", version 1, five string fields
// and nothing after them.
keys::WireResult<Signature> decode_armored(std::string_view text);

// The armor lines around a bare Base64 body, as decode_armored reads them.
std::string armor(std::string_view body);

// True when the signature holds exactly this key (type and blob), names this namespace, hashes
// with "sha256" or "sha512", and is a valid signature by the key over the SSHSIG signed data of
// the message: Ed25519, security-key Ed25519 (over the application's hash, the flags, the counter
// and the data's hash) or RSA with rsa-sha2-256 or rsa-sha2-512. Every other key or signature type
// is false.
bool verify(const PublicKey& key, std::string_view name_space, std::span<const std::uint8_t> message,
            const Signature& signature);

} // namespace services::toolkit::sshsig
