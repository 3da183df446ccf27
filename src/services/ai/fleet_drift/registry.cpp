/*
 * Checks a drift request, resolves its hosts and parks the resulting preview in memory under a new
 * id until it is taken. prepare runs the checks first, so a refused request parks nothing, and
 * then writes an audit entry. park and take share m_previews and hold m_mutex while they use it.
 * No probe is run here; prepare only describes what would be run.
 */
#include "services/ai/fleet_drift/registry.h"

#include <algorithm>
#include <unordered_set>

#include "services/ai/fleet_drift/kinds.h"
#include "services/ai/store/store_audit.h"
#include "services/ssh/service.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "storage/repositories/hosts.h"

namespace services::ai::fleet_drift {

Result<DriftHostIds> drift_host_ids(std::string_view reference_id, std::span<const std::string> target_ids) {
    DriftHostIds ids{std::string(storage::models::trim(reference_id)), {}};
    if (ids.reference.empty())
        return std::unexpected(AppError::validation("Choose a reference host."));
    // Starting with the reference means it is dropped if it also appears as a target. With
    // reference "a" and targets " a", "b", "b" and "", only "b" remains. The set holds views into
    // ids.reference and target_ids, so neither may change during the loop.
    std::unordered_set<std::string_view> seen{ids.reference};
    for (const std::string& target : target_ids) {
        const std::string_view id = storage::models::trim(target);
        if (id.empty() || !seen.insert(id).second)
            continue;
        ids.targets.emplace_back(id);
    }
    if (ids.targets.empty())
        return std::unexpected(AppError::validation("Select at least one comparison host."));
    // Counted after blanks and repeats are gone. The message adds one because the reference is a
    // host of the run too.
    if (ids.targets.size() > max_comparison_hosts)
        return std::unexpected(AppError::validation("Fleet drift supports at most " +
                                                    std::to_string(max_comparison_hosts + 1) +
                                                    " explicit hosts per run."));
    return ids;
}

std::int64_t now_epoch_seconds(const storage::Pool& pool) { return pool.clock().now_or_zero(); }

// The id is taken by value, so the coroutine keeps its own copy while it waits for storage; ssh is
// a reference and must outlive the task. The connected flag describes the moment of the call and
// is not updated later.
runtime::Task<Result<FleetHostTarget>> resolve_target(std::shared_ptr<storage::Pool> pool,
                                                      const ssh::service::SshService& ssh, std::string host_id) {
    auto host = co_await storage::repositories::hosts::get_host(std::move(pool), host_id);
    if (!host)
        co_return std::unexpected(host.error());
    co_return FleetHostTarget{host_id, host->label, ssh.session_for_host(host_id).has_value()};
}

runtime::Task<Result<FleetDriftPreview>> FleetDriftRegistry::prepare(std::shared_ptr<storage::Pool> pool,
                                                                     const ssh::service::SshService& ssh,
                                                                     FleetDriftPrepareInput input) {
    auto kind = normalize_kind(input.kind);
    if (!kind)
        co_return std::unexpected(kind.error());
    auto ids = drift_host_ids(input.reference_host_id, input.target_host_ids);
    if (!ids)
        co_return std::unexpected(ids.error());
    auto reference = co_await resolve_target(pool, ssh, ids->reference);
    if (!reference)
        co_return std::unexpected(reference.error());
    std::vector<FleetHostTarget> targets;
    // Hosts are resolved one after another in the order given, and the first that cannot be read
    // ends the whole request with its error.
    for (const std::string& id : ids->targets) {
        auto target = co_await resolve_target(pool, ssh, id);
        if (!target)
            co_return std::unexpected(target.error());
        targets.push_back(std::move(*target));
    }
    // The name came out of normalize_kind, which accepts only names in the table, so the lookup
    // cannot give nullptr.
    const DriftKind& drift_kind = *find_kind(*kind);
    // Only kinds with a probe need live sessions; "deployment" goes ahead with hosts that are not
    // connected. All unconnected hosts are named in one message, such as "web-1, web-3".
    if (drift_kind.probe) {
        // The reference first, then the targets in order.
        std::string missing = reference->connected ? "" : reference->label;
        for (const FleetHostTarget& target : targets)
            if (!target.connected)
                missing += (missing.empty() ? "" : ", ") + target.label;
        if (!missing.empty())
            co_return std::unexpected(
                AppError::validation("Connect these hosts before collecting drift: " + missing + "."));
    }
    // One clock reading serves the creation time, the expiry and the purge in park, so the three
    // agree.
    const std::int64_t now = now_epoch_seconds(*pool);
    PendingFleetDrift pending{storage::models::new_uuid(), *kind, *reference, targets, now,
                              now + preview_lifetime_seconds};
    // Built as a copy before pending is moved into park; the audit entry and the answer below use
    // this copy.
    FleetDriftPreview preview{pending.drift_id,
                              pending.kind,
                              pending.reference,
                              pending.targets,
                              drift_kind.probe ? std::optional<std::string>(*drift_kind.probe) : std::nullopt,
                              std::string(drift_kind.data_boundary),
                              pending.expires_at,
                              true};
    co_await park(std::move(pending), now);
    auto audited = co_await store::record_audit(pool, std::nullopt, std::nullopt, preview.drift_id,
                                                "fleet_drift_prepare", "fleet", preview.reference.label,
                                                std::nullopt, "needs_approval");
    if (!audited)
        co_return std::unexpected(audited.error());
    co_return preview;
}

// Purging, making room and inserting happen under one lock, so no other park or take sees a step
// in between.
runtime::Task<void> FleetDriftRegistry::park(PendingFleetDrift preview, std::int64_t now) {
    auto guard = co_await m_mutex.lock();
    // A preview whose expiry equals now is already expired. Clearing these first keeps a live
    // preview from being pushed out while expired ones still take up room.
    std::erase_if(m_previews, [now](const auto& entry) { return entry.second.expires_at <= now; });
    if (m_previews.size() >= max_pending_previews) {
        // Removes the preview created earliest, which makes room for exactly the one about to be
        // added. Its id is then unknown to take.
        const auto oldest = std::ranges::min_element(
            m_previews, {}, [](const auto& entry) { return entry.second.created_at; });
        m_previews.erase(oldest);
    }
    // The key is copied out first because the preview that holds it is moved in the same call.
    std::string id = preview.drift_id;
    m_previews.insert_or_assign(std::move(id), std::move(preview));
}

// Hands a preview out once: it is removed under the lock, so of two calls with the same id only
// one gets it and the other gets nullopt. The expiry is not compared here; the caller receives it
// with the preview.
runtime::Task<std::optional<PendingFleetDrift>> FleetDriftRegistry::take(std::string drift_id) {
    auto guard = co_await m_mutex.lock();
    const auto found = m_previews.find(drift_id);
    if (found == m_previews.end())
        co_return std::nullopt;
    // Moved out before the erase, which destroys the entry.
    PendingFleetDrift preview = std::move(found->second);
    m_previews.erase(found);
    co_return preview;
}

} // namespace services::ai::fleet_drift
