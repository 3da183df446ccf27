// Incident replay: what one AI run did, rebuilt for review after an incident. The run's own events
// and the session-timeline events that name the run are merged into one ordered list of phases;
// the replay names the gaps in that evidence, sums the run up in one sentence and drafts a
// recovery runbook from the run's safe single-line commands. Nothing of it is stored; each
// generation leaves one audit entry.
#pragma once

#include <cstddef>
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
struct AiRunRecord;
}

namespace services::ai::timeline {
struct TimelineEvent;
}

namespace services::ai::incident_replay {

// The timeline events read per run, the phases kept, the commands a draft holds and their size,
// the sequence of the first timeline phase, the tools named in a detail and the error characters
// shown there.
inline constexpr std::uint32_t timeline_events_read = 200;
inline constexpr std::size_t phases_kept = 300;
inline constexpr std::size_t replayable_command_max = 20;
inline constexpr std::size_t replayable_command_bytes = 2000;
inline constexpr std::int64_t timeline_sequence_base = 10000;
inline constexpr std::size_t detail_tools_max = 12;
inline constexpr std::size_t detail_error_characters = 300;

// One step of the replay. JSON keys in declaration order: id, source, sequence, eventType, title,
// detail (null when unset), severity, createdAt.
struct IncidentReplayPhase {
    // "run:<event id>" or "timeline:<event id>"
    std::string id{};
    // "durable_run" or "session_timeline"
    std::string source{};
    // A run event's sequence; 10000 plus its position for a timeline event.
    std::int64_t sequence = 0;
    std::string event_type{};
    std::string title{};
    std::optional<std::string> detail{};
    std::string severity{};
    std::int64_t created_at = 0;

    bool operator==(const IncidentReplayPhase&) const = default;
};

// The drafted recovery runbook. JSON keys in declaration order: title, body, tags, commandCount,
// sourceRunId.
struct IncidentRunbookDraft {
    std::string title{};
    std::string body{};
    std::vector<std::string> tags{};
    std::size_t command_count = 0;
    std::string source_run_id{};

    bool operator==(const IncidentRunbookDraft&) const = default;
};

// JSON keys in declaration order: runId, title, summary, status, durationSeconds, targetKind,
// targetId, phases, evidenceCount, gaps, runbookDraft, generatedAt (unset values as null).
struct IncidentReplay {
    std::string run_id{};
    std::string title{};
    std::string summary{};
    std::string status{};
    std::optional<std::int64_t> duration_seconds{};
    std::optional<std::string> target_kind{};
    std::optional<std::string> target_id{};
    std::vector<IncidentReplayPhase> phases{};
    std::size_t evidence_count = 0;
    std::vector<std::string> gaps{};
    IncidentRunbookDraft runbook_draft{};
    std::int64_t generated_at = 0;

    bool operator==(const IncidentReplay&) const = default;
};

// Every "-" and "_" becomes a space (runs kept, nothing trimmed), then a leading ASCII lower-case
// letter is upper-cased: "fleet_drift" -> "Fleet drift".
std::string title_case(std::string_view text);

// The fixed title of a known run event type, otherwise title_case of the type.
std::string event_title(std::string_view event_type);

// "critical", "decision", "action" or "info", from case-sensitive tests on the type.
std::string_view event_severity(std::string_view event_type);

// "42s" below a minute (negative values too), otherwise "62m 5s"; there is no hour unit.
std::string format_duration(std::int64_t seconds);

// The safe one-line detail of a run event's payload: chosen text fields redacted, chosen integers,
// the names of the tools and the redacted error, joined by " · ". None when nothing is found or the
// payload is not an object.
std::optional<std::string> safe_event_detail(const nlohmann::json& payload);

// The commands a recovery runbook may offer, from timeline events in their order: trimmed, 1 to
// 2,000 bytes, a single line, no secret a detector finds and no redaction marker; each first
// occurrence only, at most 20.
std::vector<std::string> replayable_commands(const std::vector<timeline::TimelineEvent>& events);

// The Markdown recovery runbook for the run, one fenced bash step per command.
IncidentRunbookDraft build_runbook_draft(const store::AiRunRecord& run, const std::vector<std::string>& commands);

// Builds the replay of the run (id trimmed): VALIDATION "Run identifier is required." for a blank
// id, NOT_FOUND "AI run was not found." for an unknown one; a failing read or audit write answers
// its error and no replay.
runtime::Task<Result<IncidentReplay>> generate(std::shared_ptr<storage::Pool> pool, std::string run_id);

} // namespace services::ai::incident_replay

// JSON forms, defined in incident_replay.cpp.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::incident_replay::IncidentReplayPhase> {
    static nlohmann::ordered_json encode(const services::ai::incident_replay::IncidentReplayPhase& phase);
};

template <> struct json::Codec<services::ai::incident_replay::IncidentRunbookDraft> {
    static nlohmann::ordered_json encode(const services::ai::incident_replay::IncidentRunbookDraft& draft);
};

template <> struct json::Codec<services::ai::incident_replay::IncidentReplay> {
    static nlohmann::ordered_json encode(const services::ai::incident_replay::IncidentReplay& replay);
};
