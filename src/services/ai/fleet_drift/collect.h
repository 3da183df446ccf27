// One host's facts for a fleet drift run: its kind's probe run once over the host's connected
// session, or, for "deployment", the host's deploy profiles read here without any remote command.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/fleet_drift/facts.h"

namespace storage {
class Pool;
}
namespace services::ssh::service {
class SshService;
}
namespace services::ssh::model {
struct ExecResult;
}
namespace services::deploy::model {
struct DeployProfile;
}

namespace services::ai::fleet_drift {

// The probe's limits: 20 seconds, and 131,072 bytes kept of each output stream.
inline constexpr std::uint64_t probe_timeout_ms = 20'000;
inline constexpr std::size_t probe_output_cap = 131'072;

// A finished probe's facts: its standard output, redacted, read by parse_facts (output cut at the
// cap is read as far as it goes). Without an exit status or with one other than 0, CONFLICT
// "Read-only drift probe failed: " followed by its standard error, redacted and trimmed.
Result<FactSet> facts_from_probe(const ssh::model::ExecResult& result);

// The facts of the profiles of one host, in the order given (a later profile whose name makes the
// same segment replaces the earlier one's values): "deploy.<segment>.revision" (the last probed
// remote revision, or "unknown"), ".branch" and ".environment"; "deploy.inventory" = "no-profiles"
// for a host without any.
FactSet deployment_facts_from(std::span<const deploy::model::DeployProfile> profiles, std::string_view host_id);

// The host's deploy profiles as facts, read from the saved profiles (newest change first).
runtime::Task<Result<FactSet>> deployment_facts(std::shared_ptr<storage::Pool> pool, std::string host_id);

// The host's facts of the kind: deployment_facts for "deployment", otherwise the kind's probe on
// the host's connected session (the session's errors unchanged) read by facts_from_probe.
// VALIDATION "This fleet drift kind has no remote probe." for a kind without one.
runtime::Task<Result<FactSet>> collect_host_facts(std::shared_ptr<storage::Pool> pool, const ssh::service::SshService& ssh,
                                                  std::string host_id, std::string kind);

} // namespace services::ai::fleet_drift
