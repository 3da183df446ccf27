// The openssh-key-v1 binary layout, armoured here so that mutations reach the binary reader rather
// than the Base64: what the reader accepts it writes anew, and reading what it wrote gives the
// same key, written the same way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "services/keys/private_key.h"
#include "services/keys/ssh_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                             services::keys::base64_encode(std::span(data, size), services::keys::Padding::Yes) +
                             "\n-----END OPENSSH PRIVATE KEY-----\n";
    const auto first = services::keys::parse_private_openssh(text);
    if (!first)
        return 0;
    const auto second = services::keys::parse_private_openssh(first->private_key);
    if (!second || second->private_key != first->private_key || second->public_key != first->public_key ||
        second->fingerprint != first->fingerprint || second->algorithm != first->algorithm)
        __builtin_trap();
    return 0;
}
