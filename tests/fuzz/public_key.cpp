// Public keys from outside: a key blob as a server sends it (decoded, fingerprinted, written as
// a line), and ssh-keyscan output lines read into known-hosts lines. The first byte picks the form.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/deploy/keyscan.h"
#include "services/keys/public_key.h"
#include "services/keys/ssh_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] & 1) {
        const auto key = services::keys::decode_public_key(rest);
        (void)services::keys::fingerprint_from_ssh_public_key(rest);
        if (key) {
            const std::string line = services::keys::public_key_line(key->type_name, rest, "comment");
            const auto space = line.find(' ');
            const auto blob = services::keys::base64_decode(std::string_view(line).substr(space + 1, line.rfind(' ') - space - 1));
            if (!blob || !std::equal(blob->begin(), blob->end(), rest.begin(), rest.end()))
                __builtin_trap(); // the line must carry the blob it was written from
        }
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    // Every line whose key decodes: its fingerprint is trusted, the others are not.
    std::vector<std::string> fingerprints;
    std::size_t at = 0;
    while (at < text.size() && fingerprints.size() < 64) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        const std::size_t last_space = line.rfind(' ');
        if (last_space != std::string_view::npos) {
            if (auto blob = services::keys::base64_decode(line.substr(last_space + 1)))
                fingerprints.push_back(services::keys::fingerprint(*blob));
        }
        at = end + 1;
    }
    (void)services::deploy::server_trust::trusted_key_lines(text, "[127.0.0.1]:2222", fingerprints);
    return 0;
}
