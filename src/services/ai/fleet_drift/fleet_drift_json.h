// JSON forms of the fleet drift records the commands read and answer (kept apart from the records'
// headers so that nlohmann stays out of them).
#pragma once

#include "services/ai/fleet_drift/registry.h"
#include "services/ai/fleet_drift/report.h"
#include "services/ai/plans/plan_json.h"
#include "json/json.h"

// One host of a preview, as resolve_target found it. The specialization has to be declared before
// anything would instantiate the general template for this type, so it stands ahead of the codec
// for FleetDriftPreview, which holds such records.
template <>
struct json::Codec<services::ai::fleet_drift::FleetHostTarget>
    : json::RecordCodec<services::ai::fleet_drift::FleetHostTarget> {
    using R = services::ai::fleet_drift::FleetHostTarget;
    static constexpr std::string_view record_name = "FleetHostTarget";
    // Each JSON key is a literal tied to a member pointer. Renaming a member leaves the JSON as it
    // is, while changing a literal changes what the other side must send or read.
    static constexpr auto fields = std::tuple{
        json::field("hostId", &R::host_id),
        json::field("label", &R::label),
        json::field("connected", &R::connected),
    };
};

// Read from an object with all three keys.
template <>
struct json::Codec<services::ai::fleet_drift::FleetDriftPrepareInput>
    : json::RecordCodec<services::ai::fleet_drift::FleetDriftPrepareInput> {
    using R = services::ai::fleet_drift::FleetDriftPrepareInput;
    static constexpr std::string_view record_name = "FleetDriftPrepareInput";
    // These values arrive as the caller typed them. FleetDriftRegistry::prepare trims the kind and
    // ids and drops blank or repeated targets, so ["a", " a ", "b"] counts as two hosts.
    static constexpr auto fields = std::tuple{
        json::field("kind", &R::kind),
        json::field("referenceHostId", &R::reference_host_id),
        json::field("targetHostIds", &R::target_host_ids),
    };
};

// What FleetDriftRegistry::prepare answers, so that the user can see the hosts, the exact probe
// text and its data boundary before approving.
template <>
struct json::Codec<services::ai::fleet_drift::FleetDriftPreview>
    : json::RecordCodec<services::ai::fleet_drift::FleetDriftPreview> {
    using R = services::ai::fleet_drift::FleetDriftPreview;
    static constexpr std::string_view record_name = "FleetDriftPreview";
    // The probe command has no value for "deployment", which sends nothing to a host. The expiry
    // is in epoch seconds, and prepare sets the approval flag to true for each kind.
    static constexpr auto fields = std::tuple{
        json::field("driftId", &R::drift_id),
        json::field("kind", &R::kind),
        json::field("reference", &R::reference),
        json::field("targets", &R::targets),
        json::optional_field("probeCommand", &R::probe_command),
        json::field("dataBoundary", &R::data_boundary),
        json::field("expiresAt", &R::expires_at),
        json::field("approvalRequired", &R::approval_required),
    };
};

// Read from an object with both keys.
template <>
struct json::Codec<services::ai::fleet_drift::FleetDriftDecisionInput>
    : json::RecordCodec<services::ai::fleet_drift::FleetDriftDecisionInput> {
    using R = services::ai::fleet_drift::FleetDriftDecisionInput;
    static constexpr std::string_view record_name = "FleetDriftDecisionInput";
    // The drift id is the one prepare put in the preview; FleetDriftRegistry::take looks a parked
    // preview up by exactly that text.
    static constexpr auto fields = std::tuple{
        json::field("driftId", &R::drift_id),
        json::field("outcome", &R::outcome),
    };
};

template <>
struct json::Codec<services::ai::fleet_drift::FleetDriftItem>
    : json::RecordCodec<services::ai::fleet_drift::FleetDriftItem> {
    using R = services::ai::fleet_drift::FleetDriftItem;
    static constexpr std::string_view record_name = "FleetDriftItem";
    // Which optional has a value follows from the classification: compare_facts fills only the
    // baseline for "missing", only the actual value for "extra", and both for "different".
    static constexpr auto fields = std::tuple{
        json::field("key", &R::key),
        json::field("classification", &R::classification),
        json::optional_field("baseline", &R::baseline),
        json::optional_field("actual", &R::actual),
    };
};

template <>
struct json::Codec<services::ai::fleet_drift::FleetHostDrift>
    : json::RecordCodec<services::ai::fleet_drift::FleetHostDrift> {
    using R = services::ai::fleet_drift::FleetHostDrift;
    static constexpr std::string_view record_name = "FleetHostDrift";
    // The counts are keys of their own, so a reader need not work them out from the items. The
    // error is the one key here declared optional.
    static constexpr auto fields = std::tuple{
        json::field("hostId", &R::host_id),
        json::field("label", &R::label),
        json::field("status", &R::status),
        json::field("factCount", &R::fact_count),
        json::field("driftCount", &R::drift_count),
        json::field("omittedCount", &R::omitted_count),
        json::field("items", &R::items),
        json::optional_field("error", &R::error),
    };
};

template <>
struct json::Codec<services::ai::fleet_drift::FleetDriftReport>
    : json::RecordCodec<services::ai::fleet_drift::FleetDriftReport> {
    using R = services::ai::fleet_drift::FleetDriftReport;
    static constexpr std::string_view record_name = "FleetDriftReport";
    // None of these keys is declared optional, unlike the error inside a host's own record.
    static constexpr auto fields = std::tuple{
        json::field("driftId", &R::drift_id),
        json::field("kind", &R::kind),
        json::field("reference", &R::reference),
        json::field("hosts", &R::hosts),
        json::field("driftedHostCount", &R::drifted_host_count),
        json::field("generatedAt", &R::generated_at),
        json::field("remediationPlans", &R::remediation_plans),
    };
};
