// The OpenSSH private-key reader (a key file the user imports), then libssh's load of the text it
// writes, as a stored key is loaded for signing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/keys/private_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = services::keys::parse_private_openssh(text);
    if (!parsed)
        return 0;
    if (!services::keys::ssh_private_key(parsed->private_key))
        __builtin_trap(); // a key we accepted and wrote must load
    return 0;
}
