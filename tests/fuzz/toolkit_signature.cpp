// SSHSIG signatures of toolkit manifests: the input's first line is the trusted key line (a fixed
// Ed25519 key when it is empty or there is no line feed), the rest a signature blob, armored here
// so that mutations reach the blob reader rather than the Base64. The blob is checked over a fixed
// manifest against that key and against the key it names itself; the rest also goes through the
// whole check as the manifest's signature text (armored or bare, as the seeds give it).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/keys/ssh_wire.h"
#include "services/toolkit/manifest.h"
#include "services/toolkit/signing.h"
#include "services/toolkit/sshsig.h"

namespace {

// The key the seed signatures were made with.
constexpr std::string_view seed_key_line =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOpCZTYWZdzR/iCS6j8OeCvceDFm7fuPZjTPL9jrAYZz fuzz";

services::toolkit::manifest::ToolkitManifest fixed_manifest() {
    services::toolkit::manifest::ToolkitManifest manifest;
    manifest.id = "fuzz";
    manifest.name = "Fuzz";
    manifest.version = "1";
    return manifest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace keys = services::keys;
    namespace sshsig = services::toolkit::sshsig;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view given_key = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view key_line = given_key.empty() ? seed_key_line : given_key;
    const std::string_view blob = split == std::string_view::npos ? input : input.substr(split + 1);

    auto manifest = fixed_manifest();
    const std::string message = services::toolkit::manifest::write_manifest(manifest);
    const auto signature = sshsig::decode_armored(sshsig::armor(keys::base64_encode(keys::as_bytes(blob), keys::Padding::Yes)));
    if (signature) {
        if (const auto key = sshsig::parse_public_key_line(key_line))
            (void)sshsig::verify(*key, services::toolkit::signing::toolkit_namespace, keys::as_bytes(message), *signature);
        keys::WireReader embedded(signature->public_key);
        if (const auto type = embedded.text()) {
            const std::string own_line = std::string(*type) + " " + keys::base64_encode(signature->public_key, keys::Padding::Yes);
            if (const auto own_key = sshsig::parse_public_key_line(own_line))
                (void)sshsig::verify(*own_key, signature->name_space, keys::as_bytes(message), *signature);
        }
    }

    manifest.signature = std::string(blob);
    (void)services::toolkit::signing::verify_signature(manifest, std::string(key_line));
    return 0;
}
