/*
 * Turns a decided preview into its outcome. decide takes the preview out of the registry, then
 * either audits a rejection or opens a run, has collect_report gather the facts host by host,
 * closes the run, audits it and hands the cards to the plan registry. Inside collect_report the
 * reference's facts come first because compared_host measures every other host against them, and
 * service_remediation_plans then reads the differences that compared_host kept. Failures are
 * treated unequally: a failing comparison host becomes an entry in the report, a failing reference
 * ends the run.
 */
#include "services/ai/fleet_drift/report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/ai/fleet_drift/collect.h"
#include "services/ai/plans/plan_registry.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ssh/service.h"
#include "storage/models/common.h"

namespace services::ai::fleet_drift {

namespace {

// The unit name of a "service.<unit>" key that may get a card; nothing for any other key.
std::optional<std::string> service_unit(const std::string& key) {
    constexpr std::string_view prefix = "service.";
    // A key that is only the prefix names no unit; the size test keeps a card from being made for
    // an empty name.
    if (!key.starts_with(prefix) || key.size() == prefix.size())
        return std::nullopt;
    const std::string_view name = std::string_view(key).substr(prefix.size());
    // The name ends up unquoted in a shell command line, so only characters that keep it one plain
    // word pass: "service.nginx.service" gives "nginx.service", while "service.a b" or a name
    // holding ";" or "$" gives nothing and gets no card.
    const bool allowed = std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_' || c == '@';
    });
    return allowed ? std::optional<std::string>(name) : std::nullopt;
}

} // namespace

FleetHostDrift compared_host(const FleetHostTarget& host, const FactSet& reference, const FactSet& facts) {
    FleetHostDrift drift{host.host_id, host.label, "aligned", facts.size(), 0, 0, compare_facts(reference, facts),
                         std::nullopt};
    // The full count is taken before the list is cut, so it still tells the real extent. With 300
    // differences drift_count is 300, omitted_count 60 and items keeps the first 240.
    drift.drift_count = drift.items.size();
    if (drift.items.size() > max_report_items) {
        drift.omitted_count = drift.items.size() - max_report_items;
        drift.items.resize(max_report_items);
    }
    if (drift.drift_count != 0)
        drift.status = "drifted";
    return drift;
}

std::vector<plan::Plan> service_remediation_plans(const std::string& drift_id, const FleetHostTarget& host,
                                                  std::span<const FleetDriftItem> items, std::int64_t generated_at,
                                                  const ssh::service::SshService& ssh,
                                                  const std::string& reference_label) {
    std::vector<plan::Plan> cards;
    // Looked up once, at collection time and not from the preview's "connected" flag, so each card
    // of this host is tied to the same current session.
    const auto session = ssh.session_for_host(host.host_id);
    if (!session)
        return cards;
    for (const FleetDriftItem& item : items) {
        // The limit counts cards made, not items looked at; items skipped below do not use it up.
        if (cards.size() >= max_remediation_cards)
            break;
        // Seen from the compared host: a "missing" unit exists on the reference only and is
        // enabled, an "extra" one is disabled. Other classifications have no single command that
        // would settle them here and get no card.
        const bool missing = item.classification == "missing";
        if (!missing && item.classification != "extra")
            continue;
        const auto name = service_unit(item.key);
        if (!name)
            continue;
        // Both directions are built because each is the rollback of the other: a card that enables
        // a unit carries the disable command as its rollback line, and the reverse.
        const std::string enable = "sudo systemctl enable --now -- " + *name;
        const std::string disable = "sudo systemctl disable --now -- " + *name;
        const std::string& command = missing ? enable : disable;
        const std::string& rollback = missing ? disable : enable;
        const std::string summary = missing ? "Enable " + *name + " to match " + reference_label
                                            : "Disable " + *name + " to match the reference host";
        plan::Plan card = plan::Plan::from_session_step(
            "", drift_id, session->id, host.label, "ssh", command, summary, model::RiskClass::Execute,
            {"Fleet drift: " + summary + ".", "Rollback: " + rollback}, storage::models::new_uuid(), 1, 1,
            generated_at);
        card.title = "Remediate " + *name + " on " + host.label;
        cards.push_back(std::move(card));
    }
    return cards;
}

runtime::Task<Result<FleetDriftReport>> collect_report(std::shared_ptr<storage::Pool> pool,
                                                       const ssh::service::SshService& ssh,
                                                       const PendingFleetDrift& preview) {
    // Without the reference there is nothing to compare with, so its error ends the report before
    // another host is contacted.
    auto reference = co_await collect_host_facts(pool, ssh, preview.reference.host_id, preview.kind);
    if (!reference)
        co_return std::unexpected(reference.error());
    FleetDriftReport report{preview.drift_id, preview.kind, preview.reference, {}, 0, now_epoch_seconds(*pool), {}};
    for (const FleetHostTarget& target : preview.targets) {
        // Starts out as a failed entry with zero counts and no items; a successful collection
        // replaces the whole object below, so only the error has to be filled in on failure.
        FleetHostDrift drift{target.host_id, target.label, "failed", 0, 0, 0, {}, std::nullopt};
        auto facts = co_await collect_host_facts(pool, ssh, target.host_id, preview.kind);
        if (!facts) {
            // Only the message is kept, and the loop goes on, so one unreachable host does not
            // cost the others their results. A failed host is not counted in drifted_host_count.
            drift.error = facts.error().message;
            report.hosts.push_back(std::move(drift));
            continue;
        }
        drift = compared_host(target, *reference, *facts);
        if (drift.drift_count != 0)
            ++report.drifted_host_count;
        // Cards are drawn from the items left after the cut to max_report_items, so a difference
        // that was only counted as omitted gets none.
        if (preview.kind == "services") {
            auto cards = service_remediation_plans(preview.drift_id, target, drift.items, report.generated_at, ssh,
                                                   preview.reference.label);
            std::ranges::move(cards, std::back_inserter(report.remediation_plans));
        }
        // Moved last, since the cards above still read drift.items.
        report.hosts.push_back(std::move(drift));
    }
    co_return report;
}

runtime::Task<Result<std::optional<FleetDriftReport>>> FleetDriftRegistry::decide(
    std::shared_ptr<storage::Pool> pool, const ssh::service::SshService& ssh, plan::PlanRegistry& plans,
    FleetDriftDecisionInput input) {
    // The id is copied for the calls below; the outcome stays a view into input, which lives in
    // the coroutine's frame and so outlasts every suspension.
    const std::string drift_id(storage::models::trim(input.drift_id));
    const std::string_view outcome = storage::models::trim(input.outcome);
    if (drift_id.empty() || (outcome != "approved" && outcome != "rejected"))
        co_return std::unexpected(AppError::validation("Choose approve or reject for this drift run."));
    const std::int64_t now = now_epoch_seconds(*pool);
    // Taking removes the preview before anything is checked or run, so a second decision with the
    // same id finds nothing and a run cannot be started twice from one preview. An expired preview
    // is gone after this too.
    auto taken = co_await take(drift_id);
    if (!taken)
        co_return std::unexpected(AppError::not_found("Fleet drift preview"));
    const PendingFleetDrift& preview = *taken;
    // The expiry second itself is already too late: with expires_at 1900 a decision at 1899 goes
    // on and one at 1900 is refused.
    if (preview.expires_at <= now)
        co_return std::unexpected(AppError::validation("This fleet drift preview expired. Prepare a fresh preview."));

    if (outcome == "rejected") {
        auto audited = co_await store::record_audit(pool, std::nullopt, std::nullopt, drift_id, "fleet_drift_reject",
                                                    "fleet", preview.reference.label, std::nullopt, "rejected");
        if (!audited)
            co_return std::unexpected(audited.error());
        co_return std::nullopt;
    }

    // The reference counts as a host of the run: 11 comparison hosts give 12.
    const std::uint64_t host_count = preview.targets.size() + 1;
    auto started =
        co_await store::start_fleet_drift_run(pool, drift_id, preview.kind, preview.reference.host_id, host_count);
    if (!started)
        co_return std::unexpected(started.error());
    auto report = co_await collect_report(pool, ssh, preview);
    if (!report) {
        // The results of the two writes below are discarded on purpose, so that the caller gets
        // the collection's error and not that of a failed bookkeeping write.
        const std::string message = report.error().message;
        nlohmann::json failed = nlohmann::json::object();
        failed["kind"] = preview.kind;
        failed["error"] = message;
        (void)co_await store::append_run_event(pool, drift_id, "fleet_drift_failed", std::move(failed));
        (void)co_await store::finish_run(pool, drift_id, "failed", message);
        co_return std::unexpected(report.error());
    }
    nlohmann::json summary = nlohmann::json::object();
    summary["kind"] = preview.kind;
    summary["hostCount"] = host_count;
    summary["driftedHostCount"] = report->drifted_host_count;
    summary["remediationPlanCount"] = report->remediation_plans.size();
    auto completed =
        co_await store::append_run_event(pool, drift_id, "fleet_drift_completed", std::move(summary));
    if (!completed)
        co_return std::unexpected(completed.error());
    auto finished = co_await store::finish_run(pool, drift_id, "completed", std::nullopt);
    if (!finished)
        co_return std::unexpected(finished.error());
    // The cards are issued only after the run is closed and this entry is written; an error return
    // up to here hands none of them to the registry.
    auto audited = co_await store::record_audit(pool, std::nullopt, drift_id, drift_id, "fleet_drift_collect", "fleet",
                                                preview.reference.label, std::nullopt, "completed");
    if (!audited)
        co_return std::unexpected(audited.error());
    // The cards are the user's to approve like any other: the approval registry knows them.
    plans.issue(report->remediation_plans);
    // The report is moved out only now because issuing the cards above still needed its list.
    co_return std::move(*report);
}

} // namespace services::ai::fleet_drift
