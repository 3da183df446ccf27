// The session timeline: an append-only list of short, titled events per terminal session (what
// happened there and what the assistant did), kept in ai_timeline_events. Detail and command texts
// are stored redacted. Every stamp comes from the pool's clock (0 when it fails).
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
#include "runtime/clock.h"
#include "runtime/task.h"
#include "services/ai/tools/executor.h"

namespace storage {
class Pool;
}

namespace services::ai::model {
struct ContextPack;
}

namespace services::ai::plan {
struct Plan;
}

namespace services::ai::timeline {

// One stored event. JSON keys in declaration order: id, sessionId, conversationId, runId,
// eventType, title, detail, command, hostLabel, redacted, createdAt (unset texts written as null).
struct TimelineEvent {
    std::string id{};
    std::string session_id{};
    std::optional<std::string> conversation_id{};
    std::optional<std::string> run_id{};
    std::string event_type{};
    std::string title{};
    std::optional<std::string> detail{};
    std::optional<std::string> command{};
    std::optional<std::string> host_label{};
    bool redacted = false;
    std::int64_t created_at = 0;

    bool operator==(const TimelineEvent&) const = default;
};

// What a caller asks to record (JSON form in commands/ai/ai_timeline.h).
struct TimelineRecordInput {
    std::string session_id{};
    std::string event_type{};
    std::string title{};
    std::optional<std::string> detail{};
    std::optional<std::string> command{};
    std::optional<std::string> host_label{};
    std::optional<std::string> conversation_id{};
    std::optional<std::string> run_id{};

    bool operator==(const TimelineRecordInput&) const = default;
};

// The most events one listing answers.
inline constexpr std::uint32_t timeline_list_max = 500;

// Stores one event with a new id, stamped now, and answers it as stored. Session id, event type
// and title are trimmed; VALIDATION "session_id is required." when the session id is blank (checked
// first), then "title is required." when the title is. Detail and command are stored redacted and
// `redacted` says whether either redaction found anything; the other texts are stored as given.
runtime::Task<Result<TimelineEvent>> record_event(std::shared_ptr<storage::Pool> pool, TimelineRecordInput input);

// The newest `limit` events of the session (limit taken as 1 when 0 and as timeline_list_max above
// it), answered oldest first; events of one second keep the order they were recorded in. A blank
// session id answers [] without touching the database.
runtime::Task<Result<std::vector<TimelineEvent>>> list_events(std::shared_ptr<storage::Pool> pool,
                                                              std::string session_id, std::uint32_t limit);

// The same for the events that name this run.
runtime::Task<Result<std::vector<TimelineEvent>>> list_events_for_run(std::shared_ptr<storage::Pool> pool,
                                                                      std::string run_id, std::uint32_t limit);

// "unknown" for 0 or less, otherwise the decimal Unix seconds.
std::string format_timestamp(std::int64_t seconds);

// A Markdown document: "# title", the "Generated:" stamp (the clock's now), then either
// "_No timeline events recorded._" or a "## Timeline" section with one "### " block per event in
// list order. Texts are inserted as stored, without Markdown escaping.
std::string format_events_markdown(const std::vector<TimelineEvent>& events, std::string_view title,
                                   const runtime::Clock& clock);

// The events the timeline probe reads, the recent command lines, detail characters and audit
// entries it shows, and the audit entries it reads.
inline constexpr std::uint32_t probe_event_limit = 80;
inline constexpr std::size_t probe_command_lines = 12;
inline constexpr std::size_t probe_detail_characters = 240;
inline constexpr std::uint32_t probe_audit_read = 30;
inline constexpr std::size_t probe_audit_shown = 15;

// The "session_timeline" tool result for the timeline and incident-report modes: the focused
// session's newest events, the recent command lines and the recent plan and chat audit entries.
// Without a focused session with an id, only a text saying so (nothing is read). Fails only when
// reading the events or the audit fails.
runtime::Task<Result<std::vector<tools::executor::ToolResult>>> run_timeline_probes(std::shared_ptr<storage::Pool> pool,
                                                                                    model::ContextPack pack);

// Records a chat answer's events in the focused session: "ai_chat" titled "AI <mode> — <title>",
// then "plan_proposed" when the answer carries plan cards. Nothing without a focused session with an
// id; a failing record is dropped. `conversation_title` is the title made of the user message.
runtime::Task<void> record_answer_events(std::shared_ptr<storage::Pool> pool, model::ContextPack pack,
                                         std::string conversation_id, std::string run_id,
                                         std::string conversation_title, std::vector<plan::Plan> plans);

// Records that an approved plan card's command was sent to the session: a "command_executed" event
// titled "Approved command executed" with the detail "plan_id=<plan id>" and the command (stored
// redacted). Answers the recording's error (a blank session id, the database).
runtime::Task<Result<void>> record_executed_command(std::shared_ptr<storage::Pool> pool, std::string session_id,
                                                    std::string plan_id, std::string command,
                                                    std::optional<std::string> host_label,
                                                    std::optional<std::string> run_id);

} // namespace services::ai::timeline

// JSON form, defined in timeline.cpp.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::timeline::TimelineEvent> {
    static nlohmann::ordered_json encode(const services::ai::timeline::TimelineEvent& event);
};
