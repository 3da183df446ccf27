// The assistant's saved conversations and their messages: the records the page receives and the
// statements that write and read them. Every stamp comes from the pool's clock (0 when it fails).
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

// One conversation row. JSON keys in declaration order: id, title, mode, hostId, sessionId,
// createdAt, updatedAt, pinned (absent ids written as null).
struct StoredConversation {
    std::string id;
    std::string title;
    std::string mode;
    std::optional<std::string> host_id;
    std::optional<std::string> session_id;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool pinned = false;

    bool operator==(const StoredConversation&) const = default;
};

// One message row. JSON keys: id, role, content, redacted, createdAt.
struct StoredMessage {
    std::string id;
    std::string role;
    std::string content;
    bool redacted = false;
    std::int64_t created_at = 0;

    bool operator==(const StoredMessage&) const = default;
};

// A conversation opened with its messages. JSON keys: conversation, messages (oldest first).
struct ConversationView {
    StoredConversation conversation;
    std::vector<StoredMessage> messages;

    bool operator==(const ConversationView&) const = default;
};

// The most conversations the list answers, newest first.
inline constexpr std::int64_t conversation_list_limit = 200;
// A renamed title keeps at most this many code points.
inline constexpr std::size_t conversation_title_max_chars = 200;

// The mode stored for a new conversation: the mode itself when the table accepts it, else "ask"
// (the palette's "plan" and anything unknown get the default handling anyway).
std::string conversation_mode_for(std::string_view mode);

// Inserts an unpinned conversation created and updated now; gives its new id. The mode goes
// through conversation_mode_for.
runtime::Task<Result<std::string>> create_conversation(std::shared_ptr<storage::Pool> pool, std::string title,
                                                       std::string mode, std::optional<std::string> host_id,
                                                       std::optional<std::string> session_id);

// Stores a message (redacted as 1/0) and then stamps its conversation's updated_at; gives the new
// message id. An unknown conversation is CONFLICT and nothing is stored; a failed stamp leaves the
// message stored and returns the failure.
runtime::Task<Result<std::string>> append_message(std::shared_ptr<storage::Pool> pool, std::string conversation_id,
                                                  std::string role, std::string content, bool redacted);

// The conversation's messages, oldest first (insertion order within one second); none for an
// unknown id.
runtime::Task<Result<std::vector<StoredMessage>>> list_messages(std::shared_ptr<storage::Pool> pool,
                                                                std::string conversation_id);

// At most conversation_list_limit conversations by updated_at, newest first; pinning does not
// reorder them.
runtime::Task<Result<std::vector<StoredConversation>>> list_conversations(std::shared_ptr<storage::Pool> pool);

// The conversation whose id is exactly this text, or none.
runtime::Task<Result<std::optional<StoredConversation>>> get_conversation(std::shared_ptr<storage::Pool> pool,
                                                                          std::string id);

// The conversation whose id is exactly this text with its messages; NOT_FOUND "Conversation was
// not found." when there is none.
runtime::Task<Result<ConversationView>> open_conversation(std::shared_ptr<storage::Pool> pool, std::string id);

// Trims the id and the title, refuses a blank title with VALIDATION "Conversation title cannot be
// empty." before touching the database, keeps the first 200 code points and stamps updated_at.
// NOT_FOUND "Conversation was not found." when no row has the trimmed id.
runtime::Task<Result<void>> rename_conversation(std::shared_ptr<storage::Pool> pool, std::string id, std::string title);

// Sets the pin of the trimmed id, leaving updated_at alone; NOT_FOUND "Conversation was not
// found." when no row matches (setting the value it has counts as a match).
runtime::Task<Result<void>> set_conversation_pinned(std::shared_ptr<storage::Pool> pool, std::string id, bool pinned);

// Deletes the trimmed id with its messages (its runs keep their events and lose the link); an
// unknown id is no error.
runtime::Task<Result<void>> delete_conversation(std::shared_ptr<storage::Pool> pool, std::string id);

} // namespace services::ai::store

// JSON forms, defined in store_conversations.cpp.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::store::StoredConversation> {
    static nlohmann::ordered_json encode(const services::ai::store::StoredConversation& conversation);
};

template <> struct json::Codec<services::ai::store::StoredMessage> {
    static nlohmann::ordered_json encode(const services::ai::store::StoredMessage& message);
};

template <> struct json::Codec<services::ai::store::ConversationView> {
    static nlohmann::ordered_json encode(const services::ai::store::ConversationView& view);
};
