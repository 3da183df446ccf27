// The saved-conversation commands: ai_chat_* list, open, rename, pin and delete the assistant's
// conversations.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

runtime::Task<Reply> chat_list(Context context);
// Answers the conversation with its messages (a ConversationView).
runtime::Task<Reply> chat_get(Context context);
runtime::Task<Reply> chat_rename(Context context);
runtime::Task<Reply> chat_set_pinned(Context context);
runtime::Task<Reply> chat_delete(Context context);

} // namespace commands::ai
