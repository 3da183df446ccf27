/*
 * Gathers one host's facts as a FactSet, by one of two paths that collect_host_facts chooses
 * between. For "deployment" it reads the saved deploy profiles and reshapes them into keys; for
 * the other kinds it runs the kind's probe over SSH and parses the output. Remote text is made
 * valid UTF-8 and redacted before it becomes a fact or part of an error message.
 */
#include "services/ai/fleet_drift/collect.h"

#include "json/utf8.h"
#include "services/ai/fleet_drift/kinds.h"
#include "services/ai/safety/redact.h"
#include "services/deploy/model.h"
#include "services/deploy/profiles.h"
#include "services/ssh/model.h"
#include "services/ssh/service.h"
#include "storage/models/common.h"

namespace services::ai::fleet_drift {

Result<FactSet> facts_from_probe(const ssh::model::ExecResult& result) {
    if (!result.exit_status || *result.exit_status != 0) {
        const std::string redacted = redact::redact(json::to_utf8_lossy(result.stderr_bytes)).text;
        return std::unexpected(
            AppError::conflict("Read-only drift probe failed: " + std::string(storage::models::trim(redacted))));
    }
    // Redaction comes before parsing, so the facts hold the redacted values and a later comparison
    // sees those, not the raw output.
    return parse_facts(redact::redact(json::to_utf8_lossy(result.stdout_bytes)).text);
}

FactSet deployment_facts_from(std::span<const deploy::model::DeployProfile> profiles, std::string_view host_id) {
    FactSet facts;
    for (const deploy::model::DeployProfile& profile : profiles) {
        if (profile.settings.host_id != host_id)
            continue;
        // A profile named "Prod API" gives "deploy.prod_api.revision"; a name such as "---"
        // normalizes to nothing and falls back to "profile".
        std::string segment = normalize_fact_segment(profile.settings.name);
        if (segment.empty())
            segment = "profile";
        const std::string prefix = "deploy." + segment + ".";
        facts.insert_or_assign(prefix + "revision", profile.last_remote_revision.value_or("unknown"));
        facts.insert_or_assign(prefix + "branch", profile.settings.branch);
        facts.insert_or_assign(prefix + "environment",
                               std::string(deploy::model::environment_name(profile.settings.environment)));
    }
    // The placeholder keeps the set from being empty, so a host without profiles still compares as
    // different from one that has some.
    if (facts.empty())
        facts.emplace("deploy.inventory", "no-profiles");
    return facts;
}

runtime::Task<Result<FactSet>> deployment_facts(std::shared_ptr<storage::Pool> pool, std::string host_id) {
    auto profiles = co_await deploy::profiles::list_profiles(std::move(pool));
    if (!profiles)
        co_return std::unexpected(profiles.error());
    co_return deployment_facts_from(*profiles, host_id);
}

runtime::Task<Result<FactSet>> collect_host_facts(std::shared_ptr<storage::Pool> pool, const ssh::service::SshService& ssh,
                                                  std::string host_id, std::string kind) {
    // Handled before the lookup, because this kind is in the table without a probe and would
    // otherwise be refused below.
    if (kind == "deployment")
        co_return co_await deployment_facts(std::move(pool), std::move(host_id));
    const DriftKind* found = find_kind(kind);
    if (found == nullptr || !found->probe)
        co_return std::unexpected(AppError::validation("This fleet drift kind has no remote probe."));
    auto result = co_await ssh.exec_on_host(std::move(host_id), std::string(*found->probe), probe_timeout_ms,
                                            probe_output_cap);
    if (!result)
        co_return std::unexpected(result.error());
    co_return facts_from_probe(*result);
}

} // namespace services::ai::fleet_drift
