// The saved-conversation commands: ai_chat_* list, open, rename, pin and delete the assistant's
// conversations.
#pragma once

#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/context.h"
#include "runtime/task.h"
#include "services/ai/store/store_conversations.h"

namespace commands::ai {

// The answer of ai_chat_get. JSON keys: conversation, messages (oldest first).
struct ConversationView {
    services::ai::store::StoredConversation conversation;
    std::vector<services::ai::store::StoredMessage> messages;
};

runtime::Task<Reply> chat_list(Context context);
runtime::Task<Reply> chat_get(Context context);
runtime::Task<Reply> chat_rename(Context context);
runtime::Task<Reply> chat_set_pinned(Context context);
runtime::Task<Reply> chat_delete(Context context);

} // namespace commands::ai

template <> struct json::Codec<commands::ai::ConversationView> {
    static nlohmann::ordered_json encode(const commands::ai::ConversationView& view);
};
