// services/ai/incidents: what happened: session timelines, incident reports (Markdown, PDF), replay.
//
// Incident reports: one Markdown document per terminal session gathering its timeline, excerpts of
// the assistant's answers in one conversation, the recent plan actions of the audit trail and a
// fixed root-cause checklist. Built on demand from what the store holds; nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::ai::incident {

// JSON keys in declaration order: title, markdown, generatedAt, eventCount.
struct IncidentReport {
    std::string title{};
    std::string markdown{};
    // The pool's clock when the report was made; 0 when it could not be read.
    std::int64_t generated_at = 0;
    // The timeline events the report holds.
    std::size_t event_count = 0;

    bool operator==(const IncidentReport&) const = default;
};

// The session's newest events a report holds, the assistant answers it quotes and the characters
// quoted of each, the audit entries it reads and the plan actions of them it lists.
inline constexpr std::uint32_t report_event_limit = 200;
inline constexpr std::size_t report_excerpt_count = 3;
inline constexpr std::size_t report_excerpt_characters = 1200;
inline constexpr std::uint32_t report_audit_read = 40;
inline constexpr std::size_t report_audit_listed = 20;

// Builds the report of the session (trimmed; VALIDATION "session_id is required." when blank).
// The title is the given one trimmed, or "Incident report — session <id>" when absent or blank.
// Excerpts come from the conversation's assistant messages when a non-blank conversation id is
// given; a failure to read them only leaves them out. Fails when the timeline or the audit read
// fails. Stored texts are inserted as stored (already redacted by their writers).
runtime::Task<Result<IncidentReport>> generate_report(std::shared_ptr<storage::Pool> pool, std::string session_id,
                                                      std::optional<std::string> title,
                                                      std::optional<std::string> conversation_id);

} // namespace services::ai::incident

// JSON form, defined in incident.cpp.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::incident::IncidentReport> {
    static nlohmann::ordered_json encode(const services::ai::incident::IncidentReport& report);
};
