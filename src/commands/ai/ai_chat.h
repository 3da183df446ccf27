// The chat commands: ai_chat_send asks the assistant (one recorded, cancellable run), ai_chat_cancel
// stops a run; ai_chat_* list, open, rename, pin and delete the assistant's conversations.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Refused with VALIDATION "Harbrek AI is disabled. Enable it in Settings → Harbrek AI." while the
// assistant is off; otherwise the run's answer (a ChatResponse).
runtime::Task<Reply> chat_send(Context context);
// Answers true for any non-blank run id.
runtime::Task<Reply> chat_cancel(Context context);

runtime::Task<Reply> chat_list(Context context);
// Answers the conversation with its messages (a ConversationView).
runtime::Task<Reply> chat_get(Context context);
runtime::Task<Reply> chat_rename(Context context);
runtime::Task<Reply> chat_set_pinned(Context context);
runtime::Task<Reply> chat_delete(Context context);

} // namespace commands::ai
