// OpenSSH private keys: Ed25519 generation, reading unencrypted openssh-key-v1 keys (Ed25519, RSA,
// ECDSA), writing them in OpenSSH's own layout, and loading a stored key for signing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/result.h"
#include "storage/models/key_info.h"

struct ssh_key_struct;

namespace services::keys {

// A key ready to be saved.
struct ParsedKey {
    // openssh-key-v1 without encryption, Base64 body in 70-character lines, each ended by a line feed.
    std::string private_key;
    // "<type> <Base64 blob>", then " <comment>" when the key has a comment.
    std::string public_key;
    std::string fingerprint;
    storage::models::KeyAlgorithm algorithm = storage::models::KeyAlgorithm::Ed25519;
};

// A new Ed25519 key from the operating system's random source, without a comment. KEYCHAIN
// "Could not generate key: …" when no randomness can be had.
Result<ParsedKey> generate_ed25519();

// Reads a private key as the user supplied it. VALIDATION "This private key is not supported: …"
// for anything that is not one readable unencrypted-or-encrypted OpenSSH key, "Encrypted private
// keys are not supported yet. Use a plaintext key this phase." for a passphrase-protected one,
// "Unsupported key algorithm: …" for other algorithms. The result's private key text is written
// anew in OpenSSH's layout, whatever the layout of the input. Pure computation, any thread.
Result<ParsedKey> parse_private_openssh(std::string_view text);

struct SshKeyDeleter {
    void operator()(ssh_key_struct* key) const noexcept;
};
// libssh's key pair.
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyDeleter>;

// Decodes a stored private key text (no passphrase) into libssh's key pair for public-key
// authentication; VALIDATION "Could not load key for signing: …" when it cannot.
Result<SshKeyPtr> ssh_private_key(std::string_view private_key_text);

} // namespace services::keys
