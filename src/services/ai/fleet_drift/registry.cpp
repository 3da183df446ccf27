#include "services/ai/fleet_drift/registry.h"

#include <algorithm>
#include <unordered_set>

#include "storage/models/common.h"

namespace services::ai::fleet_drift {

Result<DriftHostIds> drift_host_ids(std::string_view reference_id, std::span<const std::string> target_ids) {
    DriftHostIds ids{std::string(storage::models::trim(reference_id)), {}};
    if (ids.reference.empty())
        return std::unexpected(AppError::validation("Choose a reference host."));
    std::unordered_set<std::string_view> seen{ids.reference};
    for (const std::string& target : target_ids) {
        const std::string_view id = storage::models::trim(target);
        if (id.empty() || !seen.insert(id).second)
            continue;
        ids.targets.emplace_back(id);
    }
    if (ids.targets.empty())
        return std::unexpected(AppError::validation("Select at least one comparison host."));
    if (ids.targets.size() > max_comparison_hosts)
        return std::unexpected(AppError::validation("Fleet drift supports at most " +
                                                    std::to_string(max_comparison_hosts + 1) +
                                                    " explicit hosts per run."));
    return ids;
}

runtime::Task<void> FleetDriftRegistry::park(PendingFleetDrift preview, std::int64_t now) {
    auto guard = co_await m_mutex.lock();
    std::erase_if(m_previews, [now](const auto& entry) { return entry.second.expires_at <= now; });
    if (m_previews.size() >= max_pending_previews) {
        const auto oldest = std::ranges::min_element(
            m_previews, {}, [](const auto& entry) { return entry.second.created_at; });
        m_previews.erase(oldest);
    }
    std::string id = preview.drift_id;
    m_previews.insert_or_assign(std::move(id), std::move(preview));
}

runtime::Task<std::optional<PendingFleetDrift>> FleetDriftRegistry::take(std::string drift_id) {
    auto guard = co_await m_mutex.lock();
    const auto found = m_previews.find(drift_id);
    if (found == m_previews.end())
        co_return std::nullopt;
    PendingFleetDrift preview = std::move(found->second);
    m_previews.erase(found);
    co_return preview;
}

} // namespace services::ai::fleet_drift
