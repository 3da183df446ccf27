// The infrastructure memory commands: ai_memory_* list, read, create, edit and delete the notes
// about hosts, groups and the fleet. They use only the orchestrator's database pool, so they work
// while the assistant is switched off.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"
#include "services/ai/knowledge/memory.h"

namespace commands::ai {

runtime::Task<Reply> memory_list(Context context);
runtime::Task<Reply> memory_get(Context context);
runtime::Task<Reply> memory_create(Context context);
runtime::Task<Reply> memory_update(Context context);
runtime::Task<Reply> memory_delete(Context context);

} // namespace commands::ai

// Read from an object ("scope" and "body" required in that order, the rest optional) or an array
// of exactly six values in declaration order.
template <>
struct json::Codec<services::ai::memory::MemoryInput> : json::RecordCodec<services::ai::memory::MemoryInput> {
    using R = services::ai::memory::MemoryInput;
    static constexpr std::string_view record_name = "MemoryInput";
    static constexpr auto fields = std::tuple{
        json::field("scope", &R::scope),
        json::optional_field("scopeId", &R::scope_id),
        json::optional_field("title", &R::title),
        json::field("body", &R::body),
        json::optional_field("tags", &R::tags),
        json::optional_field("source", &R::source),
    };
};
