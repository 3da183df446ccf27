// The runbook commands: ai_runbook_list, ai_runbook_create and ai_runbook_delete keep the runbook
// library; ai_runbook_prepare_execution turns a runbook's steps into plan cards for the focused
// session. They use only the orchestrator's database pool, so they work while the assistant is
// switched off.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"
#include "services/ai/knowledge/runbook.h"

namespace commands::ai {

runtime::Task<Reply> runbook_list(Context context);
runtime::Task<Reply> runbook_create(Context context);
runtime::Task<Reply> runbook_delete(Context context);
runtime::Task<Reply> runbook_prepare_execution(Context context);

} // namespace commands::ai

// Read from an object ("title" and "body" required, "tags" optional; unknown keys ignored) or an
// array of three values in declaration order.
template <>
struct json::Codec<services::ai::runbook::RunbookInput> : json::RecordCodec<services::ai::runbook::RunbookInput> {
    using R = services::ai::runbook::RunbookInput;
    static constexpr std::string_view record_name = "RunbookInput";
    static constexpr auto fields = std::tuple{
        json::field("title", &R::title),
        json::field("body", &R::body),
        json::defaulted_field("tags", &R::tags),
    };
};

// Read from an object (all four keys required; unknown keys ignored) or an array of four values.
template <>
struct json::Codec<services::ai::runbook::RunbookPrepareExecutionInput>
    : json::RecordCodec<services::ai::runbook::RunbookPrepareExecutionInput> {
    using R = services::ai::runbook::RunbookPrepareExecutionInput;
    static constexpr std::string_view record_name = "RunbookPrepareExecutionInput";
    static constexpr auto fields = std::tuple{
        json::field("runbookId", &R::runbook_id),
        json::field("sessionId", &R::session_id),
        json::field("sessionKind", &R::session_kind),
        json::field("targetLabel", &R::target_label),
    };
};
