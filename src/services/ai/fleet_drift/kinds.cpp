/*
 * Holds the fixed table of drift kinds and the shell text of their probes, and looks kinds up by
 * name. The probes print lines that parse_facts can read, and most report a missing tool or file
 * as a fact of its own, so hosts that lack it can still be compared. The table is constant and
 * lives as long as the program, so the spans and pointers handed out stay valid.
 */
#include "services/ai/fleet_drift/kinds.h"

#include <array>

#include "storage/models/common.h"

namespace services::ai::fleet_drift {

namespace {

// The probes print one fact per line as key=value. "\t" and "\n" inside them are two characters
// each, for the remote tools to read.
constexpr std::string_view system_probe =
    "printf 'system.kernel='; uname -srm 2>/dev/null || true\n"
    "printf 'system.arch='; uname -m 2>/dev/null || true\n"
    "if [ -r /etc/os-release ]; then awk -F= '/^(ID|VERSION_ID)=/{gsub(/^\"|\"$/, \"\", $2); k=tolower($1); "
    "print \"system.\" k \"=\" $2}' /etc/os-release; fi\n"
    "printf 'system.hostname='; hostname 2>/dev/null || true";

// Sorting in the C locale before the cut at 500 makes the choice and order of names independent of
// the host's language settings. A unit prints as, for example, "service.ssh.service=enabled".
constexpr std::string_view services_probe =
    "if command -v systemctl >/dev/null 2>&1; then systemctl list-unit-files --type=service --state=enabled "
    "--no-legend --no-pager 2>/dev/null | awk 'NF {print \"service.\" $1 \"=enabled\"}' | LC_ALL=C sort | "
    "head -n 500; else printf 'probe.error=systemctl unavailable\\n'; fi";

// Each of the three files gives one line whether it is hashed, present without sha256sum, or
// absent, as in "config./etc/nginx/nginx.conf=absent". The path is part of the key, so the key
// rules in parse_facts must go on allowing "/".
constexpr std::string_view config_probe =
    "for f in /etc/ssh/sshd_config /etc/nginx/nginx.conf /etc/docker/daemon.json; do if [ -f \"$f\" ]; then "
    "if command -v sha256sum >/dev/null 2>&1; then h=$(sha256sum \"$f\" 2>/dev/null | awk '{print $1}'); "
    "printf 'config.%s=%s\\n' \"$f\" \"$h\"; else printf 'config.%s=present-hash-unavailable\\n' \"$f\"; fi; "
    "else printf 'config.%s=absent\\n' \"$f\"; fi; done";

// dpkg-query is tried before rpm, and the single quotes keep the shell from expanding
// ${binary:Package} itself. The cut at 1,000 lines stays below max_facts (1,200), so parsing does
// not drop packages for lack of room.
constexpr std::string_view packages_probe =
    "if command -v dpkg-query >/dev/null 2>&1; then dpkg-query -W -f='${binary:Package}\\t${Version}\\n' "
    "2>/dev/null | LC_ALL=C sort | head -n 1000 | awk -F '\\t' 'NF >= 2 {print \"package.\" $1 \"=\" $2}'; "
    "elif command -v rpm >/dev/null 2>&1; then rpm -qa --qf '%{NAME}\\t%{VERSION}-%{RELEASE}\\n' 2>/dev/null | "
    "LC_ALL=C sort | head -n 1000 | awk -F '\\t' 'NF >= 2 {print \"package.\" $1 \"=\" $2}'; "
    "else printf 'probe.error=package inventory unavailable\\n'; fi";

// The size must match the number of entries: a larger one would compile and leave a kind with an
// empty name at the end.
constexpr std::array<DriftKind, 5> kinds{{
    {"system", system_probe, "Kernel, architecture, OS identifiers, and hostname only."},
    {"services", services_probe, "Enabled systemd unit names only; no service contents or logs."},
    {"config", config_probe,
     "Presence and SHA-256 hashes for three fixed configuration files; contents are never read into Harbrek."},
    {"packages", packages_probe, "Up to 1,000 package names and versions; no repository credentials."},
    {"deployment", std::nullopt,
     "Cached Harbrek Deploy profile names, branches, environments, and last probed remote revisions; no SSH "
     "command."},
}};

} // namespace

std::span<const DriftKind> drift_kinds() { return kinds; }

const DriftKind* find_kind(std::string_view name) {
    for (const DriftKind& kind : kinds)
        if (kind.name == name)
            return &kind;
    return nullptr;
}

// Only the ends are trimmed: " system " becomes "system", while "System" is refused.
Result<std::string> normalize_kind(std::string_view text) {
    const std::string_view trimmed = storage::models::trim(text);
    if (find_kind(trimmed) == nullptr)
        return std::unexpected(AppError::validation("Unsupported fleet drift category."));
    return std::string(trimmed);
}

} // namespace services::ai::fleet_drift
