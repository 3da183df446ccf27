// Conversation and message statements.
#include "services/ai/store/store_conversations.h"

#include <algorithm>
#include <array>

#include "json/json.h"
#include "json/utf8.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"

namespace services::ai::store {

namespace {

// The modes the conversation table's CHECK accepts.
constexpr std::array<std::string_view, 11> stored_conversation_modes = {
    "ask",      "explain",         "fix",    "analyze", "generate", "compare", "search_docs",
    "timeline", "incident_report", "memory", "mcp"};

// The column order here is a contract with conversation_from_row, which reads by index, so the two
// change together. The trailing space lets callers append "WHERE ..." or "ORDER BY ..." directly.
constexpr std::string_view conversation_columns =
    "SELECT id, title, mode, host_id, session_id, created_at, updated_at, pinned FROM ai_conversations ";

// Fills the record by position: column n of conversation_columns goes to the member declared at
// place n, so reordering the struct or the SELECT alone would put values in the wrong members. A
// NULL host or session id becomes nullopt, and a nonzero pinned value reads as true.
StoredConversation conversation_from_row(const storage::Statement& select) {
    return {select.column_text(0),          select.column_text(1),          select.column_text(2),
            select.column_optional_text(3), select.column_optional_text(4), select.column_int64(5),
            select.column_int64(6),         select.column_int64(7) != 0};
}

// Reduces a blank text to "": optional() yields nothing for it and value_or supplies the empty
// string. The functions that change an existing row by id use this, while the lookups bind their
// id untouched.
std::string trim_conversation_text(std::string text) {
    return storage::models::optional(std::move(text)).value_or("");
}

} // namespace

// The match is exact, including case: "mcp" stays "mcp", while "plan" and "Ask" both become "ask".
// Without the fallback the INSERT would fail the table's CHECK.
std::string conversation_mode_for(std::string_view mode) {
    const bool stored = std::ranges::find(stored_conversation_modes, mode) != stored_conversation_modes.end();
    return std::string(stored ? mode : "ask");
}

// The id is generated here rather than by the database, so it can be returned without reading the
// row back. It reaches the caller after a successful insert; otherwise the insert's error is
// passed on.
runtime::Task<Result<std::string>> create_conversation(std::shared_ptr<storage::Pool> pool, std::string title,
                                                       std::string mode, std::optional<std::string> host_id,
                                                       std::optional<std::string> session_id) {
    // Read once, so created_at and updated_at of a new row are equal.
    const std::int64_t now = pool->clock().now_or_zero();
    std::string id = storage::models::new_uuid();
    const std::string stored_mode = conversation_mode_for(mode);
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        // The pinned column is left out, so a new row takes the table's default for it.
        auto insert = TRY(connection.prepare("INSERT INTO ai_conversations (id, title, mode, host_id, session_id, "
                                             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id).bind(2, title).bind(3, stored_mode).bind(4, host_id).bind(5, session_id);
        insert.bind(6, now).bind(7, now);
        return insert.run();
    };
    // The callback captures parameters and locals by reference. That holds because this coroutine
    // is suspended here until the run finishes, which keeps its frame and those variables alive.
    auto inserted = co_await pool->run(std::move(insert_row));
    if (!inserted)
        co_return std::unexpected(inserted.error());
    co_return id;
}

// Works in two separate pool runs, the message first and the conversation's stamp second. The
// second is not attempted when the first fails, so a refused message does not move its
// conversation up the list.
runtime::Task<Result<std::string>> append_message(std::shared_ptr<storage::Pool> pool, std::string conversation_id,
                                                  std::string role, std::string content, bool redacted) {
    const std::int64_t created_at = pool->clock().now_or_zero();
    std::string id = storage::models::new_uuid();
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare("INSERT INTO ai_messages (id, conversation_id, role, content, "
                                             "redacted, created_at) VALUES (?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id).bind(2, conversation_id).bind(3, role).bind(4, content);
        insert.bind(5, std::int64_t{redacted ? 1 : 0}).bind(6, created_at);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(insert_row));
    if (!inserted)
        co_return std::unexpected(inserted.error());

    // The clock is read again after the insert, so updated_at can be later than the message's
    // created_at, for example 101 against 100 when the insert crosses a second.
    const std::int64_t updated_at = pool->clock().now_or_zero();
    auto stamp = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE ai_conversations SET updated_at = ? WHERE id = ?"));
        update.bind(1, updated_at).bind(2, conversation_id);
        // Plain run() accepts an update that matches no row, unlike the run_changing() used for
        // renaming and pinning. A conversation deleted after the insert therefore does not turn
        // this step into NOT_FOUND.
        return update.run();
    };
    auto stamped = co_await pool->run(std::move(stamp));
    if (!stamped)
        co_return std::unexpected(stamped.error());
    co_return id;
}

runtime::Task<Result<std::vector<StoredMessage>>> list_messages(std::shared_ptr<storage::Pool> pool,
                                                                std::string conversation_id) {
    auto select_rows = [&](storage::Connection& connection) -> Result<std::vector<StoredMessage>> {
        // rowid follows insertion, so a question and its answer of one second keep their order.
        auto select = TRY(connection.prepare("SELECT id, role, content, redacted, created_at FROM ai_messages "
                                             "WHERE conversation_id = ? ORDER BY created_at ASC, rowid ASC"));
        select.bind(1, conversation_id);
        std::vector<StoredMessage> messages;
        // step() answers true while there is a row to read. If it fails midway, TRY leaves the
        // callback with the error and the messages gathered so far are dropped, so a caller does
        // not get a shortened list as a success.
        while (TRY(select.step()))
            messages.push_back({select.column_text(0), select.column_text(1), select.column_text(2),
                                select.column_int64(3) != 0, select.column_int64(4)});
        return messages;
    };
    co_return co_await pool->run(std::move(select_rows));
}

runtime::Task<Result<std::vector<StoredConversation>>> list_conversations(std::shared_ptr<storage::Pool> pool) {
    auto select_rows = [](storage::Connection& connection) -> Result<std::vector<StoredConversation>> {
        // The sort runs before the limit, so with 201 conversations the one with the oldest
        // updated_at is left out. Appending a message or renaming refreshes that stamp and can
        // bring a conversation back in.
        auto select = TRY(connection.prepare(std::string(conversation_columns) + "ORDER BY updated_at DESC LIMIT ?"));
        select.bind(1, conversation_list_limit);
        std::vector<StoredConversation> conversations;
        while (TRY(select.step()))
            conversations.push_back(conversation_from_row(select));
        return conversations;
    };
    co_return co_await pool->run(std::move(select_rows));
}

runtime::Task<Result<std::optional<StoredConversation>>> get_conversation(std::shared_ptr<storage::Pool> pool,
                                                                          std::string id) {
    auto select_row = [&](storage::Connection& connection) -> Result<std::optional<StoredConversation>> {
        auto select = TRY(connection.prepare(std::string(conversation_columns) + "WHERE id = ?"));
        select.bind(1, id);
        // No row is a successful result holding nullopt. A failed step leaves through TRY as an
        // error, so callers can tell "not there" from "could not read".
        if (!TRY(select.step()))
            return std::nullopt;
        return conversation_from_row(select);
    };
    co_return co_await pool->run(std::move(select_row));
}

// Reads the conversation row first and its messages second, each through the function that serves
// it alone. The pool and the id are copied into the first call and moved into the second, which is
// their last use.
runtime::Task<Result<ConversationView>> open_conversation(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto found = co_await get_conversation(pool, id);
    auto conversation = CO_TRY(std::move(found));
    // This check is what separates an unknown id from a conversation without messages, since
    // list_messages answers an empty list for both.
    if (!conversation)
        co_return std::unexpected(AppError::not_found("Conversation"));
    auto listed = co_await list_messages(std::move(pool), std::move(id));
    auto messages = CO_TRY(std::move(listed));
    co_return ConversationView{std::move(*conversation), std::move(messages)};
}

runtime::Task<Result<void>> rename_conversation(std::shared_ptr<storage::Pool> pool, std::string id,
                                                std::string title) {
    id = trim_conversation_text(std::move(id));
    title = trim_conversation_text(std::move(title));
    // Tested after trimming, so a title of three spaces is refused just like "".
    if (title.empty())
        co_return std::unexpected(AppError::validation("Conversation title cannot be empty."));
    // The cut follows the trim, so leading white space does not use up the allowance: ten spaces
    // and 205 letters keep the first 200 letters. Counting code points rather than bytes keeps a
    // multi-byte character from being split.
    title = std::string(json::first_characters(title, conversation_title_max_chars));

    const std::int64_t now = pool->clock().now_or_zero();
    auto rename = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE ai_conversations SET title = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, title).bind(2, now).bind(3, id);
        // run_changing() turns an update that matched no row into the NOT_FOUND error, with this
        // word naming what was missing.
        return update.run_changing("Conversation");
    };
    co_return co_await pool->run(std::move(rename));
}

runtime::Task<Result<void>> set_conversation_pinned(std::shared_ptr<storage::Pool> pool, std::string id, bool pinned) {
    id = trim_conversation_text(std::move(id));
    auto pin = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE ai_conversations SET pinned = ? WHERE id = ?"));
        // The flag is stored as integer 1 or 0, the form conversation_from_row reads back with its
        // nonzero test.
        update.bind(1, std::int64_t{pinned ? 1 : 0}).bind(2, id);
        return update.run_changing("Conversation");
    };
    co_return co_await pool->run(std::move(pin));
}

// This statement names the conversation row alone; what happens to its messages and runs is
// decided by the database schema, so a change to those table rules changes what deleting means
// here.
runtime::Task<Result<void>> delete_conversation(std::shared_ptr<storage::Pool> pool, std::string id) {
    id = trim_conversation_text(std::move(id));
    auto remove = [&](storage::Connection& connection) -> Result<void> {
        auto erase = TRY(connection.prepare("DELETE FROM ai_conversations WHERE id = ?"));
        erase.bind(1, id);
        // With run(), deleting the same id twice succeeds both times.
        return erase.run();
    };
    co_return co_await pool->run(std::move(remove));
}

} // namespace services::ai::store

// The record keeps insertion order, so the order of these assignments is the key order in the
// output. The two optional ids go through json::encode, which writes a missing one as null instead
// of leaving the key out.
json::Record json::Codec<services::ai::store::StoredConversation>::encode(
    const services::ai::store::StoredConversation& conversation) {
    json::Record out = json::Record::object();
    out["id"] = conversation.id;
    out["title"] = conversation.title;
    out["mode"] = conversation.mode;
    out["hostId"] = json::encode(conversation.host_id);
    out["sessionId"] = json::encode(conversation.session_id);
    out["createdAt"] = conversation.created_at;
    out["updatedAt"] = conversation.updated_at;
    out["pinned"] = conversation.pinned;
    return out;
}

// The owning conversation's id is not part of the record, so a message on its own does not say
// where it belongs; in a ConversationView the neighbouring "conversation" object does.
json::Record
json::Codec<services::ai::store::StoredMessage>::encode(const services::ai::store::StoredMessage& message) {
    json::Record out = json::Record::object();
    out["id"] = message.id;
    out["role"] = message.role;
    out["content"] = message.content;
    out["redacted"] = message.redacted;
    out["createdAt"] = message.created_at;
    return out;
}

// Nests the forms defined above, so a key added to the conversation or message encoder appears
// here as well.
json::Record json::Codec<services::ai::store::ConversationView>::encode(const services::ai::store::ConversationView& view) {
    json::Record out = json::Record::object();
    out["conversation"] = json::encode(view.conversation);
    out["messages"] = json::encode(view.messages);
    return out;
}
