// The self-updater: asks the release server for a newer version, then downloads, verifies and installs it.
// Release, release_from_manifest() and verify_package() come from update_formats.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "shell/update_formats.h"

// Both operations block while they talk to the network: call them from a worker thread, never
// from the main loop. They hold no state between calls, so several may run at once. Progress
// reports run on the calling thread. Failures are AppErrors whose message is a sentence for the
// user; nothing is ever written to the install target unless the package's signature was
// verified first.
namespace shell::updater {

struct Settings {
    // The release manifest's URL; only "https" is accepted.
    std::string endpoint;
    // Base64 of a minisign public key file; packages must be signed by this key.
    std::string public_key_base64;
    // A PEM file of certificate authorities trusted in addition to the system's; empty for none.
    std::string extra_ca_file;
    // The running program's semantic version.
    std::string current_version;
    // The program executable that an update replaces.
    std::filesystem::path install_target;
};

enum class ProgressKind { Started, Chunk, Finished };

struct Progress {
    ProgressKind kind;
    // Started: the total length in bytes, 0 when the server does not say; Chunk: the bytes of
    // this chunk; Finished: 0.
    std::uint64_t length;
};

// Fetches the release manifest from the endpoint. nullopt when its version is not newer than
// the current version.
Result<std::optional<Release>> check(const Settings& settings);

// Downloads the release's package (reporting Started, then Chunk for every piece received, then
// Finished; `progress` must not throw), verifies its signature with the pinned key and replaces
// the install target with it, made executable. On failure the install target is left as it was.
Result<void> download_and_install(const Settings& settings, const Release& release,
                                  const std::function<void(Progress)>& progress);

} // namespace shell::updater
