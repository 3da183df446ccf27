// OsKeyringService: the secret store on the platform's Secret Service, storing values of any size
// as chunks behind a small manifest entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/keyring/keyring_service.h"
#include "services/keyring/secret_platform.h"

namespace services::keyring {

// Values above this size are cut into chunks of this size, each in its own entry
// ("<account>#c<index>"), and the account's entry holds the manifest instead.
inline constexpr std::size_t chunk_size_bytes = 2400;
inline constexpr std::string_view manifest_header = "harbrek/v1/chunked";

// What a manifest entry says: the number of chunks, and the total length when its third line
// holds one.
struct Manifest {
    std::uint64_t chunk_count = 0;
    std::optional<std::uint64_t> total_bytes;
};

// The manifest the value holds, or nullopt when the value is not a manifest (an ordinary secret).
std::optional<Manifest> parse_manifest(std::string_view value);

// Serves one service name ("Harbrek") and keeps no state between calls: every operation opens
// fresh platform entries. Runs on the calling thread, blocking it; no lock, so operations on the
// same account are not serialised. A failed set leaves the earlier value readable (it is written
// back) or, when even that fails, leaves nothing readable rather than a mix of old and new chunks.
class OsKeyringService final : public KeyringService {
public:
    explicit OsKeyringService(std::string service,
                              std::shared_ptr<SecretPlatform> platform = secret_service_platform());

    Result<void> set(const KeyringKey& key, std::string_view value) override;
    Result<std::string> get(const KeyringKey& key) override;
    Result<void> remove(const KeyringKey& key) override;
    bool exists(const KeyringKey& key) override;

private:
    // An account's value as it was before a set: the account entry's own bytes and, behind a
    // manifest, the chunks that could be read (in order, up to the first missing one).
    struct Previous {
        std::optional<std::string> account_bytes;
        std::vector<std::string> chunks;
    };
    // How far a failed write got: chunk entries 0..chunks_touched-1, and the account entry.
    struct Progress {
        std::size_t chunks_touched = 0;
        bool account_touched = false;
    };

    Result<void> check_service(const KeyringKey& key) const;
    Result<PlatformEntry> entry(std::string_view name) const;
    Result<std::string> read_secret(const PlatformEntry& entry) const;
    Result<void> write_secret(const PlatformEntry& entry, std::string_view bytes) const;
    Result<std::string> load_chunked(std::string_view account, const Manifest& manifest) const;
    Result<void> delete_chunked(std::string_view account, std::uint64_t count) const;

    Result<Previous> read_previous(std::string_view account, const PlatformEntry& account_entry) const;
    Result<void> write_value(std::string_view account, const PlatformEntry& account_entry, std::string_view value,
                             Progress& progress) const;
    void restore(std::string_view account, const PlatformEntry& account_entry, const Previous& previous,
                 const Progress& progress) const;
    void remove_stale_chunks(std::string_view account, std::size_t from, std::size_t to) const;

    std::string m_service;
    std::shared_ptr<SecretPlatform> m_platform;
};

} // namespace services::keyring
