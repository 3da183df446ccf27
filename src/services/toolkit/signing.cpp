/*
 * Gates a toolkit on the pinned key: with no key every manifest passes, while with one a missing
 * signature, an unreadable key line or a failed check all answer false. The message is rebuilt
 * from the parsed manifest, so a change to the writer's output invalidates signatures already
 * made.
 */
#include "services/toolkit/signing.h"

#include "services/keys/ssh_wire.h"
#include "services/toolkit/sshsig.h"
#include "storage/models/common.h"

namespace services::toolkit::signing {

bool verify_signature(const manifest::ToolkitManifest& manifest, const std::optional<std::string>& trusted_key) {
    const std::string_view key_line = trusted_key ? storage::models::trim(*trusted_key) : std::string_view();
    if (key_line.empty())
        return true;
    const std::string_view signature_text =
        manifest.signature ? storage::models::trim(*manifest.signature) : std::string_view();
    if (signature_text.empty())
        return false;

    // The author signs the written form with no signature in it: defaults written out, unknown
    // keys gone, whatever the file's own layout.
    manifest::ToolkitManifest unsigned_manifest = manifest;
    unsigned_manifest.signature.reset();
    const std::string message = manifest::write_manifest(unsigned_manifest);

    const auto key = sshsig::parse_public_key_line(key_line);
    if (!key)
        return false;
    // A bare Base64 body fails the first attempt for want of a begin line, so it is wrapped in
    // armor and decoded again.
    auto signature = sshsig::decode_armored(signature_text);
    if (!signature)
        signature = sshsig::decode_armored(sshsig::armor(signature_text));
    if (!signature)
        return false;
    return sshsig::verify(*key, toolkit_namespace, keys::as_bytes(message), *signature);
}

} // namespace services::toolkit::signing
