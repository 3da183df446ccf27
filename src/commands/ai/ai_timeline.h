// The session timeline commands: ai_timeline_record stores one event, ai_timeline_list answers a
// session's newest events oldest first. They use only the orchestrator's database pool, so they
// work while the assistant is switched off.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"
#include "services/ai/incidents/timeline.h"

namespace commands::ai {

runtime::Task<Reply> timeline_record(Context context);
runtime::Task<Reply> timeline_list(Context context);

} // namespace commands::ai

// Read from an object ("sessionId", "eventType" and "title" required, the rest optional; unknown
// keys ignored) or an array of exactly eight values in declaration order.
template <>
struct json::Codec<services::ai::timeline::TimelineRecordInput>
    : json::RecordCodec<services::ai::timeline::TimelineRecordInput> {
    using R = services::ai::timeline::TimelineRecordInput;
    static constexpr std::string_view record_name = "TimelineRecordInput";
    static constexpr auto fields = std::tuple{
        json::field("sessionId", &R::session_id),
        json::field("eventType", &R::event_type),
        json::field("title", &R::title),
        json::optional_field("detail", &R::detail),
        json::optional_field("command", &R::command),
        json::optional_field("hostLabel", &R::host_label),
        json::optional_field("conversationId", &R::conversation_id),
        json::optional_field("runId", &R::run_id),
    };
};
