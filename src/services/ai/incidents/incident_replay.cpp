// Incident replay: reads the run, its events and its linked timeline events one after another on
// the pool, builds the replay in memory and writes one audit entry.
#include "services/ai/incidents/incident_replay.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "services/ai/safety/redact.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/incidents/timeline.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"
#include "json/utf8.h"

namespace services::ai::incident_replay {

namespace {

// Rebuilds an AI run as a time-ordered list of phases with a summary, evidence gaps and a runbook
// draft. generate loads the run, its durable events and its linked timeline events, and run_phase
// and timeline_phase bring both kinds of event into one shape for sorting. The runbook commands
// come from the timeline events themselves, not from the phases, so cutting the phase list does
// not affect them. The audit entry is written last, and the replay is returned only if that
// succeeds. The codecs at the end turn the result into JSON.
constexpr std::string_view detail_separator = " \u00b7 ";
constexpr std::string_view redaction_marker_start = "[redacted:";

// Both views point at string literals, which live as long as the program.
struct KnownTitle {
    std::string_view event_type;
    std::string_view title;
};

// Matched on the whole event type. An entry is needed only where title_case would read
// differently: "assistant_completed" would otherwise become "Assistant completed".
constexpr KnownTitle known_titles[] = {
    {"run_started", "Run started"},
    {"run_finished", "Run finished"},
    {"run_completed", "Run completed"},
    {"run_interrupted", "Run interrupted by restart"},
    {"context_ready", "Context prepared"},
    {"provider_selected", "Provider selected"},
    {"tool_results_ready", "Read tools completed"},
    {"tool_round_started", "Tool round started"},
    {"tool_round_completed", "Tool round completed"},
    {"assistant_completed", "Response completed"},
    {"approval_requested", "Approval requested"},
    {"approval_resolved", "Approval resolved"},
    {"command_execution_started", "Command execution started"},
    {"command_execution_dispatched", "Command sent to terminal"},
    {"runbook_prepared", "Runbook Plan Cards prepared"},
    {"fleet_drift_started", "Fleet drift started"},
    {"fleet_drift_completed", "Fleet drift completed"},
    {"fleet_drift_failed", "Fleet drift failed"},
    {"agent_run_started", "Supervised agent run started"},
    {"agent_process_started", "Local agent process started"},
    {"agent_process_completed", "Local agent completed"},
    {"agent_process_failed", "Local agent failed"},
    {"agent_process_cancelled", "Local agent stopped"},
    {"verified_change_prepared", "Verified change prepared"},
    {"verified_change_completed", "Verified change completed"},
    {"verified_change_failed", "Verified change failed"},
};

// The payload's text fields and integer fields a detail shows, in this order.
constexpr std::string_view detail_text_keys[] = {"status", "outcome", "provider", "model",
                                                 "runtimeLabel", "policy", "kind"};
// Together with the text keys above, "tools" and "error", these are the only payload fields that
// reach a detail; a new field stays hidden until it is listed.
constexpr std::string_view detail_integer_keys[] = {"count",         "hostCount",        "driftedHostCount",
                                                    "remediationPlanCount", "changedFileCount", "characters"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Unlike title_case this leaves hyphens and the first letter alone, since the result is used
// inside a title and at the start of the summary sentence.
std::string underscores_as_spaces(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// Clamps instead of overflowing, which would be undefined for signed integers.
std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(later, earlier, &difference))
        return difference;
    // A subtraction can overflow only when the signs differ. A negative earlier therefore means
    // the result was too large, as in 5 minus the smallest value, and otherwise it was too small.
    return earlier < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

IncidentReplayPhase run_phase(const store::AiRunEventRecord& event) {
    auto payload = json::parse(event.payload_json);
    // Run events and timeline events have separate identifiers, so the prefix keeps the two kinds
    // apart in one list.
    return {.id = "run:" + std::to_string(event.id),
            .source = "durable_run",
            .sequence = event.sequence,
            .event_type = event.event_type,
            .title = event_title(event.event_type),
            .detail = payload ? safe_event_detail(*payload) : std::nullopt,
            .severity = std::string(event_severity(event.event_type)),
            .created_at = event.created_at};
}

// Joins host label, command and detail in that order, passing over those that are unset or blank,
// so no stray separators appear. With none left the detail is unset rather than empty.
IncidentReplayPhase timeline_phase(const timeline::TimelineEvent& event, std::size_t position) {
    std::vector<std::string> parts;
    for (const auto* text : {&event.host_label, &event.command, &event.detail}) {
        if (!text->has_value())
            continue;
        auto trimmed = storage::models::trim(**text);
        if (!trimmed.empty())
            parts.emplace_back(trimmed);
    }
    return {.id = "timeline:" + event.id,
            .source = "session_timeline",
            .sequence = timeline_sequence_base + static_cast<std::int64_t>(position),
            .event_type = event.event_type,
            .title = event.title,
            .detail = parts.empty() ? std::nullopt : std::optional(join(parts, detail_separator)),
            .severity = std::string(event_severity(event.event_type)),
            .created_at = event.created_at};
}

// The counts are those of the events read, before the phase list is cut. Several gaps can apply at
// once, and they are listed in the order tested.
std::vector<std::string> evidence_gaps(const store::AiRunRecord& run, std::size_t run_event_count,
                                       std::size_t timeline_event_count, std::size_t command_count) {
    std::vector<std::string> gaps;
    if (run_event_count == 0)
        gaps.emplace_back("No durable lifecycle events were recorded for this run.");
    if (timeline_event_count == 0)
        gaps.emplace_back(
            "No session events are linked to this run; command-level replay may be incomplete for older runs.");
    if (!run.target_id)
        gaps.emplace_back("The run has no durable target identifier.");
    // An error that is unset and one holding only blanks count alike; the unset case is tested
    // first so that the optional is not read while empty.
    if (run.status == "failed" && (!run.error || storage::models::trim(*run.error).empty()))
        gaps.emplace_back("The run failed without a durable error summary.");
    if (command_count == 0)
        gaps.emplace_back("No safe, single-line historical commands are available for a generated runbook.");
    return gaps;
}

} // namespace

// Camel case is not split: the key "hostCount" becomes "HostCount". Only an ASCII first letter is
// changed, so the bytes of a UTF-8 character stay intact.
std::string title_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '-' || c == '_')
            c = ' ';
    if (!out.empty() && out.front() >= 'a' && out.front() <= 'z')
        out.front() = static_cast<char>(out.front() - 'a' + 'A');
    return out;
}

std::string event_title(std::string_view event_type) {
    for (const auto& known : known_titles)
        if (known.event_type == event_type)
            return std::string(known.title);
    return title_case(event_type);
}

// The order of the tests decides when several words match: "verified_change_failed" is critical
// although it also contains "change", and "verified_change_completed" falls through to action.
std::string_view event_severity(std::string_view event_type) {
    if (contains(event_type, "failed") || contains(event_type, "error") || event_type == "run_interrupted")
        return "critical";
    if (contains(event_type, "approval"))
        return "decision";
    if (contains(event_type, "command") || contains(event_type, "change"))
        return "action";
    return "info";
}

std::string format_duration(std::int64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + "s";
    // Reached only from 60 upwards, so the remainder lies between 0 and 59: 125 gives "2m 5s".
    return std::to_string(seconds / 60) + "m " + std::to_string(seconds % 60) + "s";
}

std::optional<std::string> safe_event_detail(const nlohmann::json& payload) {
    if (!payload.is_object())
        return std::nullopt;
    std::vector<std::string> parts;
    for (auto key : detail_text_keys) {
        auto found = payload.find(key);
        if (found == payload.end() || !found->is_string())
            continue;
        // Redaction comes before trimming, and a value that is blank afterwards adds no entry, not
        // even its label.
        auto redacted = redact::redact(found->get_ref<const std::string&>());
        auto trimmed = storage::models::trim(redacted.text);
        if (!trimmed.empty())
            parts.push_back(title_case(key) + ": " + std::string(trimmed));
    }
    for (auto key : detail_integer_keys) {
        auto found = payload.find(key);
        if (found == payload.end())
            continue;
        // The unsigned test has to come first, because is_number_integer is also true for unsigned
        // values. Parsed non-negative numbers take this branch, and those above the signed 64-bit
        // maximum are left out.
        if (found->is_number_unsigned()) {
            auto value = found->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                parts.push_back(title_case(key) + ": " + std::to_string(value));
        } else if (found->is_number_integer()) {
            // Negative integers arrive here. Floating-point numbers match neither branch, so 3.0
            // is not shown.
            parts.push_back(title_case(key) + ": " + std::to_string(found->get<std::int64_t>()));
        }
    }
    if (auto tools = payload.find("tools"); tools != payload.end() && tools->is_array()) {
        std::vector<std::string> names;
        for (const auto& element : *tools) {
            // Counts the names collected, not the elements visited, so entries that are not
            // strings do not use up the limit.
            if (names.size() == detail_tools_max)
                break;
            if (element.is_string())
                names.push_back(element.get<std::string>());
        }
        if (!names.empty())
            parts.push_back("Tools: " + join(names, ", "));
    }
    if (auto error = payload.find("error"); error != payload.end() && error->is_string()) {
        auto redacted = redact::redact(error->get_ref<const std::string&>());
        // The text is shortened only after redaction; cutting first could split a secret so that
        // the detector no longer recognises its remainder.
        auto shown = json::first_characters(storage::models::trim(redacted.text), detail_error_characters);
        if (!shown.empty())
            parts.push_back("Error: " + std::string(shown));
    }
    if (parts.empty())
        return std::nullopt;
    return join(parts, detail_separator);
}

// Each test drops a single event and goes on to the next, so the order of the result follows the
// events.
std::vector<std::string> replayable_commands(const std::vector<timeline::TimelineEvent>& events) {
    std::vector<std::string> commands;
    std::set<std::string, std::less<>> seen;
    for (const auto& event : events) {
        // The limit applies to accepted commands: events without a command, or with a rejected
        // one, do not count towards it.
        if (commands.size() == replayable_command_max)
            break;
        if (!event.command)
            continue;
        auto command = storage::models::trim(*event.command);
        // Size is measured in bytes after trimming, so exactly 2000 bytes pass. A line feed at
        // either end does not disqualify a command, but one inside it does.
        if (command.empty() || command.size() > replayable_command_bytes || contains(command, "\n"))
            continue;
        // Timeline commands are stored redacted, so a secret they held shows as a marker here.
        if (contains(command, redaction_marker_start) || redact::contains_secret(command))
            continue;
        // Duplicates are compared in trimmed form, so "uptime" and " uptime " give one entry.
        // Commands rejected above never enter the set.
        if (!seen.emplace(command).second)
            continue;
        commands.emplace_back(command);
    }
    return commands;
}

// The section order is fixed and the Steps heading appears even without commands. Commands are
// inserted as they are, so the caller is expected to pass the list that replayable_commands has
// filtered.
IncidentRunbookDraft build_runbook_draft(const store::AiRunRecord& run, const std::vector<std::string>& commands) {
    std::string body;
    body += "# Purpose\n\nReplay reviewed operational actions from incident run `" + run.id +
            "`. Historical commands are evidence, not trusted automation.\n\n";
    body += "# Preconditions\n\n"
            "- Confirm the focused session and target environment.\n"
            "- Re-check current state before every step.\n"
            "- Stop when observed state differs from the incident evidence.\n\n";
    body += "# Steps\n\n";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        body += "## Step " + std::to_string(i + 1) +
                "\n\nReview current state, then approve this exact command for the focused session:\n\n```bash\n" +
                commands[i] + "\n```\n\n";
    }
    // Keeps the Steps section from being blank; command_count is then 0.
    if (commands.empty())
        body += "No executable steps were recovered. Add one single-line command per fenced `bash` block after "
                "reviewing the incident evidence.\n\n";
    body += "# Verification\n\n"
            "- Verify service health and the original failure signal after each approved step.\n"
            "- Record unexpected output in a new incident timeline.\n\n";
    body += "# Rollback\n\n"
            "- Stop the runbook on the first failed verification.\n"
            "- Use the service-specific rollback documented for the current environment; never infer rollback "
            "from this historical replay.\n";
    // For the mode "fleet_drift" the title is "Fleet drift recovery", while the tag keeps the mode
    // unchanged.
    return {.title = title_case(run.mode) + " recovery",
            .body = std::move(body),
            .tags = {"incident-replay", run.mode},
            .command_count = commands.size(),
            .source_run_id = run.id};
}

// The parameters are taken by value so that the coroutine owns them while it is suspended;
// references could outlive what the caller passed.
runtime::Task<Result<IncidentReplay>> generate(std::shared_ptr<storage::Pool> pool, std::string run_id) {
    const std::string id(storage::models::trim(run_id));
    if (id.empty())
        co_return std::unexpected(AppError::validation("Run identifier is required."));

    auto found = co_await store::get_run(pool, id);
    auto maybe_run = CO_TRY(std::move(found));
    // Two outcomes are told apart here: a failed read has already returned its error above, while
    // an empty optional means that the read worked and found no such run.
    if (!maybe_run)
        co_return std::unexpected(AppError::not_found("AI run"));
    const store::AiRunRecord run = std::move(*maybe_run);

    auto listed_events = co_await store::list_run_events(pool, id);
    const auto run_events = CO_TRY(std::move(listed_events));
    auto listed_timeline = co_await timeline::list_events_for_run(pool, id, timeline_events_read);
    const auto timeline_events = CO_TRY(std::move(listed_timeline));

    std::vector<IncidentReplayPhase> phases;
    phases.reserve(run_events.size() + timeline_events.size());
    for (const auto& event : run_events)
        phases.push_back(run_phase(event));
    for (std::size_t i = 0; i < timeline_events.size(); ++i)
        phases.push_back(timeline_phase(timeline_events[i], i));
    // Events of the same time are ordered by sequence, so a run event numbered 7 precedes the
    // first timeline event, numbered 10000. The stable sort keeps run events first if even the
    // sequences agree.
    std::stable_sort(phases.begin(), phases.end(), [](const auto& a, const auto& b) {
        return std::pair(a.created_at, a.sequence) < std::pair(b.created_at, b.sequence);
    });
    // Cutting after the sort keeps the earliest phases: 150 run events and 200 timeline events
    // make 350, and the latest 50 are dropped.
    if (phases.size() > phases_kept)
        phases.resize(phases_kept);

    IncidentReplay replay;
    replay.run_id = id;
    replay.title = "Incident replay \u2014 " + underscores_as_spaces(run.mode);
    std::string duration_text = "still running";
    // Without a finish time the duration stays unset and the summary uses the wording above. A
    // finish before the start gives a negative duration, printed in seconds.
    if (run.finished_at) {
        replay.duration_seconds = saturating_difference(*run.finished_at, run.started_at);
        duration_text = format_duration(*replay.duration_seconds);
    }
    // These counts cover the events read, so their sum can exceed evidence_count, which is taken
    // after the cut.
    replay.summary = underscores_as_spaces(run.mode) + " run " + run.status + " after " + duration_text + " using " +
                     run.provider + std::string(detail_separator) + run.model + ". Replay contains " +
                     std::to_string(run_events.size()) + " durable event(s) and " +
                     std::to_string(timeline_events.size()) + " linked session event(s).";
    replay.status = run.status;
    replay.target_kind = run.target_kind;
    replay.target_id = run.target_id;
    // Must be read before the next line moves the phases away.
    replay.evidence_count = phases.size();
    replay.phases = std::move(phases);
    // The number of commands found also feeds the gaps, so this has to run before evidence_gaps.
    const auto commands = replayable_commands(timeline_events);
    replay.gaps = evidence_gaps(run, run_events.size(), timeline_events.size(), commands.size());
    replay.runbook_draft = build_runbook_draft(run, commands);

    // Awaited before the result is handed out, so a returned replay has its audit entry; if the
    // write fails, the caller gets that error instead.
    auto audited = co_await store::record_audit(pool, run.conversation_id, id, std::nullopt, "incident_replay_generate",
                                                run.target_kind, run.target_id, std::nullopt, "completed");
    CO_TRY(std::move(audited));
    replay.generated_at = pool->clock().now_or_zero();
    co_return replay;
}

} // namespace services::ai::incident_replay

// The record keeps insertion order, so the assignments fix the order of the JSON keys; moving one
// changes the output.
json::Record json::Codec<services::ai::incident_replay::IncidentReplayPhase>::encode(
    const services::ai::incident_replay::IncidentReplayPhase& phase) {
    json::Record out = json::Record::object();
    out["id"] = phase.id;
    out["source"] = phase.source;
    out["sequence"] = phase.sequence;
    out["eventType"] = phase.event_type;
    out["title"] = phase.title;
    out["detail"] = json::encode(phase.detail);
    out["severity"] = phase.severity;
    out["createdAt"] = phase.created_at;
    return out;
}

// The body is stored as one Markdown string, and commandCount repeats the number of steps so that
// a reader need not parse it.
json::Record json::Codec<services::ai::incident_replay::IncidentRunbookDraft>::encode(
    const services::ai::incident_replay::IncidentRunbookDraft& draft) {
    json::Record out = json::Record::object();
    out["title"] = draft.title;
    out["body"] = draft.body;
    out["tags"] = json::encode(draft.tags);
    out["commandCount"] = draft.command_count;
    out["sourceRunId"] = draft.source_run_id;
    return out;
}

json::Record json::Codec<services::ai::incident_replay::IncidentReplay>::encode(
    const services::ai::incident_replay::IncidentReplay& replay) {
    json::Record out = json::Record::object();
    out["runId"] = replay.run_id;
    out["title"] = replay.title;
    out["summary"] = replay.summary;
    out["status"] = replay.status;
    // The optional fields go through json::encode, which writes null when they are unset, so the
    // key is present for a run that is still going.
    out["durationSeconds"] = json::encode(replay.duration_seconds);
    out["targetKind"] = json::encode(replay.target_kind);
    out["targetId"] = json::encode(replay.target_id);
    out["phases"] = json::encode(replay.phases);
    out["evidenceCount"] = replay.evidence_count;
    out["gaps"] = json::encode(replay.gaps);
    out["runbookDraft"] = json::encode(replay.runbook_draft);
    out["generatedAt"] = replay.generated_at;
    return out;
}
