// services/ai/store: the assistant's tables (runs, audit, conversations, settings), clock and keys.
//
// The AI run journal: run rows, their ordered events, and the start-up repair of unfinished runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::ai::store {

inline constexpr std::string_view interrupted_error_text =
    "Interrupted \u2014 the app was restarted while this run was in progress.";

// One ai_runs row. JSON keys in declaration order: id, conversationId, mode, provider, model,
// targetKind, targetId, status, startedAt, updatedAt, finishedAt, error, workspaceId (every key
// present, an absent value as null).
struct AiRunRecord {
    std::string id;
    std::optional<std::string> conversation_id;
    std::string mode;
    std::string provider;
    std::string model;
    std::optional<std::string> target_kind;
    std::optional<std::string> target_id;
    std::string status;
    std::int64_t started_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> finished_at;
    std::optional<std::string> error;
    std::optional<std::string> workspace_id;

    bool operator==(const AiRunRecord&) const = default;
};

// One ai_run_events row. JSON keys: id, runId, sequence, eventType, payload, createdAt; the payload
// is written as the JSON value itself.
struct AiRunEventRecord {
    std::int64_t id = 0;
    std::string run_id;
    std::int64_t sequence = 0;
    std::string event_type;
    // The stored payload as compact JSON text with sorted keys; "{}" when the stored text does not
    // parse.
    std::string payload_json = "{}";
    std::int64_t created_at = 0;

    bool operator==(const AiRunEventRecord&) const = default;
};

// A run with its events. JSON keys: run, events (by ascending sequence).
struct AiRunView {
    AiRunRecord run;
    std::vector<AiRunEventRecord> events;

    bool operator==(const AiRunView&) const = default;
};

// Inserts a run as "running" with provider "pending" and model "auto", both times now. A workspace
// id that is blank after trimming is stored as NULL. An id that exists already is CONFLICT.
runtime::Task<Result<void>> start_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                      std::string conversation_id, std::string mode,
                                      std::optional<std::string> target_kind, std::optional<std::string> target_id,
                                      std::optional<std::string> workspace_id);
// A run that no chat starts (a runbook's preparation): inserted as "running" under the caller's
// provider and model, with no conversation and no workspace, both times now. An id that exists
// already is CONFLICT.
runtime::Task<Result<void>> start_standalone_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                                 std::string mode, std::string provider, std::string model,
                                                 std::optional<std::string> target_kind,
                                                 std::optional<std::string> target_id);
// A fleet drift run: inserted as "running" under the drift id with mode "fleet_drift", provider
// "fleet_probe", the kind as its model and target "host_fleet" / the reference host, followed by
// its "fleet_drift_started" event (the kind, the reference, the host count and the policy
// "approved-read-only"). The first write that fails ends it with its error.
runtime::Task<Result<void>> start_fleet_drift_run(std::shared_ptr<storage::Pool> pool, std::string drift_id,
                                                  std::string kind, std::string reference_host_id,
                                                  std::uint64_t host_count);
// A supervised agent run: inserted as "running" under the run id with mode "agent_supervised", the
// runtime as its provider and target id, model "analysis-only" and target kind "local_agent", both
// times now, followed by its "agent_run_started" event (the handoff id, the policy
// "analysis-only", the runtime id and label). An id that exists already is CONFLICT; the first
// write that fails ends it with its error.
runtime::Task<Result<void>> start_agent_run(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                            std::string handoff_id, std::string runtime_id,
                                            std::string runtime_label);
// Records the chosen provider and model and stamps updated_at; an unknown run id changes nothing.
runtime::Task<Result<void>> update_run_runtime(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                               std::string provider, std::string model);
// Appends an event with the next sequence number of its run, computed inside the inserting
// statement so concurrent appends to one run get consecutive numbers. The payload is stored as
// compact text with object keys sorted. An unknown run is CONFLICT.
runtime::Task<Result<void>> append_run_event(std::shared_ptr<storage::Pool> pool, std::string run_id,
                                             std::string event_type, nlohmann::json payload);
// Sets the final status, the error text and both timestamps whatever the run's state; an unknown
// run id changes nothing.
runtime::Task<Result<void>> finish_run(std::shared_ptr<storage::Pool> pool, std::string run_id, std::string status,
                                       std::optional<std::string> error);
// The run without its events, or none for an unknown id.
runtime::Task<Result<std::optional<AiRunRecord>>> get_run(std::shared_ptr<storage::Pool> pool, std::string run_id);
// The most runs one listing answers.
inline constexpr std::uint32_t run_list_max = 200;
// The most recently started runs, newest first: at most `limit`, taken as 1 when 0 and as
// run_list_max above it. A status or workspace id left after trimming filters on that exact,
// case-sensitive value; both together must hold; absent or blank adds no filter.
runtime::Task<Result<std::vector<AiRunRecord>>> list_runs_scoped(std::shared_ptr<storage::Pool> pool,
                                                                 std::optional<std::string> status,
                                                                 std::optional<std::string> workspace_id,
                                                                 std::uint32_t limit);
// The run's events by sequence; empty for an unknown run.
runtime::Task<Result<std::vector<AiRunEventRecord>>> list_run_events(std::shared_ptr<storage::Pool> pool,
                                                                     std::string run_id);
// The run of the trimmed id with its events; NOT_FOUND "AI run was not found." for an unknown or
// blank id.
runtime::Task<Result<AiRunView>> get_run_view(std::shared_ptr<storage::Pool> pool, std::string run_id);
// Marks every unfinished run failed with a "run_interrupted" event, oldest first; the count of
// runs marked, or the first failure (runs handled before it stay changed).
runtime::Task<Result<std::int64_t>> reconcile_interrupted_runs(std::shared_ptr<storage::Pool> pool);

} // namespace services::ai::store

// JSON forms, defined in store.cpp so nlohmann's full header stays out of here.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::store::AiRunRecord> {
    static nlohmann::ordered_json encode(const services::ai::store::AiRunRecord& run);
};

template <> struct json::Codec<services::ai::store::AiRunEventRecord> {
    static nlohmann::ordered_json encode(const services::ai::store::AiRunEventRecord& event);
};

template <> struct json::Codec<services::ai::store::AiRunView> {
    static nlohmann::ordered_json encode(const services::ai::store::AiRunView& view);
};
