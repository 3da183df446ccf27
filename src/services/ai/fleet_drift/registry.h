// Fleet drift previews waiting for the user's decision: the hosts a preview resolved, the rules
// for its list of comparison hosts, and the registry that parks it for at most 15 minutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/result.h"
#include "runtime/async_mutex.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}
namespace services::ssh::service {
class SshService;
}

namespace services::ai::plan {
class PlanRegistry;
}

namespace services::ai::fleet_drift {

struct FleetDriftDecisionInput;
struct FleetDriftReport;

// A preview can be approved until this long after it was made.
inline constexpr std::int64_t preview_lifetime_seconds = 900;
// The registry holds at most this many previews; a new one evicts the oldest.
inline constexpr std::size_t max_pending_previews = 24;
// Comparison hosts per run, beside the reference.
inline constexpr std::size_t max_comparison_hosts = 11;

// One host of a drift run as the preview resolved it.
struct FleetHostTarget {
    std::string host_id;
    std::string label;
    // A session of the host was "connected" at the time of the preview.
    bool connected = false;

    bool operator==(const FleetHostTarget&) const = default;
};

struct PendingFleetDrift {
    std::string drift_id;
    std::string kind;
    FleetHostTarget reference;
    std::vector<FleetHostTarget> targets;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

// What the user asks a preview for. JSON keys: kind, referenceHostId, targetHostIds.
struct FleetDriftPrepareInput {
    std::string kind;
    std::string reference_host_id;
    std::vector<std::string> target_host_ids;
};

// The answer to a preview. JSON keys in this order: driftId, kind, reference, targets,
// probeCommand (null for "deployment"), dataBoundary, expiresAt, approvalRequired (always true).
struct FleetDriftPreview {
    std::string drift_id;
    std::string kind;
    FleetHostTarget reference;
    std::vector<FleetHostTarget> targets;
    std::optional<std::string> probe_command;
    std::string data_boundary;
    std::int64_t expires_at = 0;
    bool approval_required = true;
};

// The hosts a preview names: the reference id and the comparison ids, each trimmed of Unicode white
// space; blanks, repeats and the reference itself dropped, first positions kept.
struct DriftHostIds {
    std::string reference;
    std::vector<std::string> targets;
};

// VALIDATION "Choose a reference host." for a blank reference, "Select at least one comparison
// host." when no comparison host is left, "Fleet drift supports at most 12 explicit hosts per
// run." beyond 11 of them.
Result<DriftHostIds> drift_host_ids(std::string_view reference_id, std::span<const std::string> target_ids);

// The pool's clock in whole Unix seconds; 0 when it reads earlier than 1970.
std::int64_t now_epoch_seconds(const storage::Pool& pool);

// The saved host (its NOT_FOUND when there is none) with "connected" true when the host has a
// connected session.
runtime::Task<Result<FleetHostTarget>> resolve_target(std::shared_ptr<storage::Pool> pool,
                                                      const ssh::service::SshService& ssh, std::string host_id);

class FleetDriftRegistry {
public:
    // Checks the request (kind, hosts, and for every kind but "deployment" a connected session of
    // each host: VALIDATION "Connect these hosts before collecting drift: <labels>."), parks the
    // preview for 15 minutes, records the "fleet_drift_prepare" audit entry and answers the preview.
    // A refusal parks nothing; a failed audit write leaves the parked preview in place.
    runtime::Task<Result<FleetDriftPreview>> prepare(std::shared_ptr<storage::Pool> pool,
                                                     const ssh::service::SshService& ssh, FleetDriftPrepareInput input);
    // The user's decision on a parked preview, which it consumes whatever follows (report.h):
    // VALIDATION "Choose approve or reject for this drift run." for a blank id or another outcome
    // (the preview stays), NOT_FOUND "Fleet drift preview was not found.", VALIDATION "This fleet
    // drift preview expired. Prepare a fresh preview.". A rejection is audited and answers nothing.
    // An approval records a fleet drift run, collects the report (a reference that fails fails the
    // run and the call), closes the run, audits it, issues the remediation cards to `plans` and
    // answers the report.
    runtime::Task<Result<std::optional<FleetDriftReport>>> decide(std::shared_ptr<storage::Pool> pool,
                                                                  const ssh::service::SshService& ssh,
                                                                  plan::PlanRegistry& plans,
                                                                  FleetDriftDecisionInput input);
    // Drops the previews whose expiry has come by `now`, evicts the oldest when max_pending_previews
    // or more remain, and keeps the new one under its drift id.
    runtime::Task<void> park(PendingFleetDrift preview, std::int64_t now);
    // Removes the preview and answers it; nothing when there is none by that id.
    runtime::Task<std::optional<PendingFleetDrift>> take(std::string drift_id);

private:
    runtime::AsyncMutex m_mutex;
    std::unordered_map<std::string, PendingFleetDrift> m_previews;
};

} // namespace services::ai::fleet_drift
