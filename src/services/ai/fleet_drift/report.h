// A decided fleet drift preview: a rejection's audit entry, or an approval's run, which collects
// the reference's facts and each comparison host's, one host after another, and reports what
// differs, with remediation cards for drifted services.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/fleet_drift/facts.h"
#include "services/ai/fleet_drift/registry.h"
#include "services/ai/plans/plan.h"

namespace services::ai::fleet_drift {

// A host's report keeps this many differences; the rest are counted as omitted.
inline constexpr std::size_t max_report_items = 240;
// Remediation cards per host.
inline constexpr std::size_t max_remediation_cards = 40;

// JSON keys: driftId, outcome ("approved" or "rejected", letter case exact; both trimmed).
struct FleetDriftDecisionInput {
    std::string drift_id;
    std::string outcome;
};

// One comparison host's result. JSON keys in this order: hostId, label, status ("aligned",
// "drifted" or "failed"), factCount, driftCount, omittedCount, items, error (null unless failed).
struct FleetHostDrift {
    std::string host_id;
    std::string label;
    std::string status;
    std::uint64_t fact_count = 0;
    std::uint64_t drift_count = 0;
    std::uint64_t omitted_count = 0;
    std::vector<FleetDriftItem> items;
    std::optional<std::string> error;
};

// JSON keys in this order: driftId, kind, reference, hosts, driftedHostCount, generatedAt,
// remediationPlans.
struct FleetDriftReport {
    std::string drift_id;
    std::string kind;
    FleetHostTarget reference;
    std::vector<FleetHostDrift> hosts;
    std::uint64_t drifted_host_count = 0;
    std::int64_t generated_at = 0;
    std::vector<plan::Plan> remediation_plans;
};

// A host whose facts were collected, compared with the reference's: "aligned" without a
// difference, else "drifted", keeping the first max_report_items differences.
FleetHostDrift compared_host(const FleetHostTarget& host, const FactSet& reference, const FactSet& facts);

// Cards for the host's "service.<unit>" items that are missing or extra (a unit name of ASCII
// letters, digits, "-", ".", ":", "_" and "@"), at most max_remediation_cards, each enabling or
// disabling the unit with "--" before its name (a name from the remote host may start with "-")
// on the host's connected session; none when the host has no connected session.
std::vector<plan::Plan> service_remediation_plans(const std::string& drift_id, const FleetHostTarget& host,
                                                  std::span<const FleetDriftItem> items, std::int64_t generated_at,
                                                  const ssh::service::SshService& ssh,
                                                  const std::string& reference_label);

// The reference's facts (its failure fails the report), then each comparison host's in order; a
// host that fails is reported "failed" and the others go on.
runtime::Task<Result<FleetDriftReport>> collect_report(std::shared_ptr<storage::Pool> pool,
                                                       const ssh::service::SshService& ssh,
                                                       const PendingFleetDrift& preview);

} // namespace services::ai::fleet_drift
