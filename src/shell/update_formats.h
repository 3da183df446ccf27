// What the self-updater reads from the release server: the release manifest, with the semantic
// versions it compares, and minisign's public key and signature files with the check of a package
// against them. No network, nothing installed; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"

namespace shell::updater {

// A release newer than the running version, as the manifest describes it.
struct Release {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    // Where the package (the new executable) is downloaded from; "https" only.
    std::string url;
    // Base64 of the package's minisign signature file.
    std::string signature_base64;
};

// Starts the signature library once per process; SETUP "The updater could not start its network
// and signature libraries." when it cannot.
Result<void> init_libraries();

// Whether the URL's scheme is "https" (in any case).
bool is_https(std::string_view url);

// VALIDATION "The current version "<version>" is not a semantic version." unless it is one.
Result<void> check_current_version(const std::string& current_version);

// What check() makes of a manifest's text once fetched: the release it offers when its version
// is newer than `current_version`, else nullopt; the same failures as check() for a manifest it
// cannot use. No network.
Result<std::optional<Release>> release_from_manifest(std::string_view manifest_text, const std::string& current_version);

// What verify_package() checks before it looks at the package: the key and the signature file
// read, and the signature made with that key. FORBIDDEN "The update could not be verified: …".
Result<void> check_signature_files(std::string_view signature_base64, std::string_view public_key_base64);

// The signature check download_and_install() makes on a downloaded package: the minisign
// signature file and public key file (both Base64, as in Release and Settings) are read and the
// package verified. No network, nothing installed.
Result<void> verify_package(std::string_view package, std::string_view signature_base64,
                            std::string_view public_key_base64);

} // namespace shell::updater
