// The platform secret store as OsKeyringService sees it: entries addressed by a service name and
// an entry name. The seam through which tests put a failing store in front of the real one.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace services::keyring {

enum class PlatformErrorKind {
    Failure,     // the bus or the store reported an error
    NoAccess,    // the store is locked, or nobody answered its prompt in time
    NoEntry,     // nothing is stored under the entry
    BadEncoding, // a value read as text is not UTF-8
    Ambiguous,   // several items match the entry's attributes; nothing was read, written or deleted
    BadAttribute, // the store cannot carry the entry's service or name as an attribute
};

struct PlatformError {
    PlatformErrorKind kind;
    // The underlying error's own text (unused for NoEntry and BadEncoding); for Ambiguous the
    // listing of the matching items (never their secrets), for BadAttribute why it is refused.
    std::string detail;
    // Ambiguous: how many items match. BadAttribute: unused.
    std::size_t matches = 0;
    // BadAttribute: the attribute's name.
    std::string attribute = {};

    // The text shown after "Could not …: ", e.g. "Platform secure storage failure: <detail>".
    std::string text() const;
};

template <class T> using PlatformResult = std::expected<T, PlatformError>;

// One opened entry: the pair the store addresses it by (attributes `service` and `username`).
struct PlatformEntry {
    std::string service;
    std::string name;
};

// Every call blocks the calling thread, bounded in time; implementations are thread-safe.
class SecretPlatform {
public:
    virtual ~SecretPlatform() = default;

    // Opens the entry: fails when the store cannot be reached at all.
    virtual PlatformResult<PlatformEntry> open(std::string_view service, std::string_view name) = 0;
    virtual PlatformResult<std::string> read_bytes(const PlatformEntry& entry) = 0;
    virtual PlatformResult<std::string> read_text(const PlatformEntry& entry) = 0;
    virtual PlatformResult<void> write(const PlatformEntry& entry, std::string_view bytes) = 0;
    // A missing entry is NoEntry.
    virtual PlatformResult<void> remove(const PlatformEntry& entry) = 0;
};

// The freedesktop Secret Service on the session bus, through libsecret. Creating it connects to
// nothing; the first call connects to the bus of DBUS_SESSION_BUS_ADDRESS, and the process keeps
// that one connection (libsecret and GLib hold it for the whole process). Never prompts for long:
// a call that gets no answer within 30 seconds (or HARBREK_SECRET_SERVICE_TIMEOUT seconds) fails.
std::shared_ptr<SecretPlatform> secret_service_platform();

} // namespace services::keyring
