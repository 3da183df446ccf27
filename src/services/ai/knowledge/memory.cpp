// Infrastructure memory statements, validation and the retrieval for a chat context.
#include "services/ai/knowledge/memory.h"

#include <algorithm>
#include <array>
#include <utility>

#include "services/ai/safety/redact.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"

namespace services::ai::memory {

namespace {

// The column order is a contract with parse_row, which reads by position from 0 to 9, so a column
// added or moved here has to move there too. The trailing space lets a caller append its WHERE or
// ORDER BY directly.
constexpr std::string_view memory_columns = "SELECT id, scope, scope_id, title, body, tags, source, created_at, "
                                            "updated_at, last_used_at FROM ai_memory ";
constexpr std::string_view memory_record_name = "Memory entry";
// Compared exactly after trimming, so " global " passes and "Global" does not.
// retrieve_for_context spells the same three names in its listings, so a renamed scope has to
// change in both places.
constexpr std::array<std::string_view, 3> memory_scopes = {"host", "group", "global"};
constexpr std::string_view memory_secret_message =
    "Memory appears to contain secret material. Remove keys, tokens, or passwords before saving.";

std::string memory_trimmed(std::string_view text) {
    return std::string(storage::models::trim(text));
}

// Unset stays unset while blank becomes an empty text, so a caller that means to clear the column
// passes no value rather than spaces.
std::optional<std::string> memory_trimmed_optional(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return memory_trimmed(*text);
}

// The tags column: the tags as given, in order; [] when there are none.
std::string memory_tags_text(const std::optional<std::vector<std::string>>& tags) {
    if (!tags)
        return "[]";
    return json::write(json::encode(*tags));
}

// Bytes outside A to Z pass through unchanged. Multi-byte UTF-8 sequences hold no byte in that
// range, so "Zürich" becomes "zürich" with its "ü" intact, while a capital "Ü" keeps its case.
std::string memory_ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// A plain byte search: score_hit has to lower both sides first, and a match may sit inside a
// longer word, as "port" does in "support".
bool memory_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

// Looks at trimmed views and leaves the input as it is, so create_memory and update_memory trim
// again when they bind. Both call this before opening a statement.
Result<void> validate_memory_input(const MemoryInput& input) {
    const std::string_view body = storage::models::trim(input.body);
    if (body.empty())
        return std::unexpected(AppError::validation("Memory body is required."));
    // Measured after trimming: a body of 3990 bytes with 20 spaces around it still passes.
    if (body.size() > memory_body_max_bytes)
        return std::unexpected(AppError::validation("Memory body must be under 4,000 characters."));
    // One flag gathers the body, title and tag checks, so the refusal is the same for all three
    // and does not say which text matched. A later scan runs only while the flag is still false.
    bool secret = redact::contains_secret(body);
    if (!secret && input.title)
        secret = redact::contains_secret(storage::models::trim(*input.title));
    if (!secret && input.tags)
        secret = std::ranges::any_of(*input.tags, [](const std::string& tag) { return redact::contains_secret(tag); });
    if (secret)
        return std::unexpected(AppError::validation(std::string(memory_secret_message)));
    const std::string_view scope = storage::models::trim(input.scope);
    if (std::ranges::find(memory_scopes, scope) == memory_scopes.end())
        return std::unexpected(AppError::validation("Memory scope must be host, group, or global."));
    return {};
}

MemoryEntry parse_row(const storage::Statement& row) {
    // Starts empty and is replaced only when the column both parses and decodes, so one malformed
    // tags text costs that note its tags and does not fail the whole listing.
    std::vector<std::string> tags;
    if (auto parsed = json::parse(row.column_text(5))) {
        if (auto decoded = json::decode<std::vector<std::string>>(*parsed))
            tags = std::move(*decoded);
    }
    return {row.column_text(0),          row.column_text(1),  row.column_optional_text(2),
            row.column_optional_text(3), row.column_text(4),  std::move(tags),
            row.column_text(6),          row.column_int64(7), row.column_int64(8),
            row.column_optional_int64(9)};
}

runtime::Task<Result<std::vector<MemoryEntry>>> list_memory(std::shared_ptr<storage::Pool> pool,
                                                            std::optional<std::string> scope,
                                                            std::optional<std::string> scope_id) {
    // The lambda refers to the coroutine's own parameters, which live in its frame until the
    // co_await below has answered. It has to be awaited here and not handed on to something that
    // outlives the call.
    auto select_rows = [&](storage::Connection& connection) -> Result<std::vector<MemoryEntry>> {
        std::string sql(memory_columns);
        // The parentheses matter: AND binds tighter than OR, so without them the query would also
        // return notes of other scopes that have no scope id.
        if (scope && scope_id)
            sql += "WHERE scope = ? AND (scope_id = ? OR scope_id IS NULL) ";
        else if (scope)
            sql += "WHERE scope = ? ";
        sql += "ORDER BY updated_at DESC LIMIT ?";
        auto select = TRY(connection.prepare(sql));
        // Placeholders count from 1 in the order of the SQL text, so these binds must branch as
        // the WHERE clause does. The limit lands on 3 with scope and scope id, on 2 with a scope
        // alone and on 1 with neither.
        int index = 1;
        if (scope) {
            select.bind(index++, *scope);
            if (scope_id)
                select.bind(index++, *scope_id);
        }
        select.bind(index, memory_list_limit);
        std::vector<MemoryEntry> entries;
        while (TRY(select.step()))
            entries.push_back(parse_row(select));
        return entries;
    };
    co_return co_await pool->run(std::move(select_rows));
}

runtime::Task<Result<std::optional<MemoryEntry>>> get_memory(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto select_row = [&](storage::Connection& connection) -> Result<std::optional<MemoryEntry>> {
        auto select = TRY(connection.prepare(std::string(memory_columns) + "WHERE id = ?"));
        select.bind(1, id);
        // A missing row is a success with no value, which leaves the meaning to the caller:
        // create_memory turns it into SETUP, update_memory into NOT_FOUND.
        if (!TRY(select.step()))
            return std::nullopt;
        return parse_row(select);
    };
    co_return co_await pool->run(std::move(select_row));
}

runtime::Task<Result<MemoryEntry>> create_memory(std::shared_ptr<storage::Pool> pool, MemoryInput input) {
    if (auto valid = validate_memory_input(input); !valid)
        co_return std::unexpected(valid.error());
    // Taken once and bound twice, so a new note has equal created_at and updated_at.
    const std::int64_t now = pool->clock().now_or_zero();
    const std::string id = storage::models::new_uuid();
    const std::string tags = memory_tags_text(input.tags);
    const std::string source = input.source ? memory_trimmed(*input.source) : std::string("user");
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare("INSERT INTO ai_memory (id, scope, scope_id, title, body, tags, source, "
                                             "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id).bind(2, memory_trimmed(input.scope)).bind(3, memory_trimmed_optional(input.scope_id));
        insert.bind(4, memory_trimmed_optional(input.title)).bind(5, memory_trimmed(input.body)).bind(6, tags);
        insert.bind(7, source).bind(8, now).bind(9, now);
        return insert.run();
    };
    auto inserted = co_await pool->run(std::move(insert_row));
    if (!inserted)
        co_return std::unexpected(inserted.error());
    // The insert and this read are separate pool jobs. The row can be deleted between them, and a
    // failure here is returned although the insert has already been done.
    auto stored = co_await get_memory(pool, id);
    if (!stored)
        co_return std::unexpected(stored.error());
    if (!*stored)
        co_return std::unexpected(AppError::setup("Memory entry missing after insert."));
    co_return std::move(**stored);
}

runtime::Task<Result<MemoryEntry>> update_memory(std::shared_ptr<storage::Pool> pool, std::string id,
                                                 MemoryInput input) {
    if (auto valid = validate_memory_input(input); !valid)
        co_return std::unexpected(valid.error());
    const std::int64_t now = pool->clock().now_or_zero();
    const std::string tags = memory_tags_text(input.tags);
    auto update_row = [&](storage::Connection& connection) -> Result<void> {
        auto update = TRY(connection.prepare("UPDATE ai_memory SET scope = ?, scope_id = ?, title = ?, body = ?, "
                                             "tags = ?, updated_at = ? WHERE id = ?"));
        update.bind(1, memory_trimmed(input.scope)).bind(2, memory_trimmed_optional(input.scope_id));
        update.bind(3, memory_trimmed_optional(input.title)).bind(4, memory_trimmed(input.body)).bind(5, tags);
        update.bind(6, now).bind(7, id);
        // run_changing turns an update that touched no row into NOT_FOUND, so an unknown id ends
        // here and the read below is not reached.
        return update.run_changing(memory_record_name);
    };
    auto updated = co_await pool->run(std::move(update_row));
    if (!updated)
        co_return std::unexpected(updated.error());
    auto stored = co_await get_memory(pool, id);
    if (!stored)
        co_return std::unexpected(stored.error());
    // The update did change a row, so no value here means the note was deleted in between; the
    // caller gets the same error as for an unknown id.
    if (!*stored)
        co_return std::unexpected(AppError::not_found(memory_record_name));
    co_return std::move(**stored);
}

runtime::Task<Result<void>> delete_memory(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto remove = [&](storage::Connection& connection) -> Result<void> {
        auto erase = TRY(connection.prepare("DELETE FROM ai_memory WHERE id = ?"));
        erase.bind(1, id);
        return erase.run_changing(memory_record_name);
    };
    co_return co_await pool->run(std::move(remove));
}

// Drops the source and the three stamps, which a hit does not carry. The fields are filled by
// position and must follow the order in which MemoryHit declares them.
MemoryHit entry_to_hit(MemoryEntry entry) {
    return {std::move(entry.id),    std::move(entry.scope), std::move(entry.scope_id),
            std::move(entry.title), std::move(entry.body),  std::move(entry.tags)};
}

// Worked example: for "Nginx restart fails", a note titled "nginx" starts at 5; a body "Restart
// nginx after edits" holds "nginx" and "restart" but not "fails", adding 4; a tag "nginx" adds 3,
// giving 12.
std::uint32_t score_hit(const MemoryHit& hit, std::string_view question) {
    const std::string lower_question = memory_ascii_lower(question);
    std::uint32_t score = 1;
    if (hit.title) {
        const std::string title = memory_ascii_lower(*hit.title);
        if (memory_contains(title, lower_question) || memory_contains(lower_question, title))
            score = 5;
    }
    const std::string body = memory_ascii_lower(hit.body);
    // Short words such as "how" or "to" are skipped because they would match nearly any body. A
    // word repeated in the question counts each time it comes up.
    for (std::string_view word : storage::models::split_white_space(lower_question)) {
        if (word.size() > 3 && memory_contains(body, word))
            score += 2;
    }
    for (const std::string& tag : hit.tags) {
        if (memory_contains(lower_question, memory_ascii_lower(tag)))
            score += 3;
    }
    return score;
}

void push_hit(std::vector<MemoryHit>& hits, std::set<std::string>& seen, MemoryEntry entry, std::size_t limit) {
    if (hits.size() >= limit || seen.contains(entry.id))
        return;
    // The id is copied into the set before entry_to_hit moves it out of the entry; in the reverse
    // order the set would record a moved-from text.
    seen.insert(entry.id);
    hits.push_back(entry_to_hit(std::move(entry)));
}

runtime::Task<Result<std::vector<MemoryHit>>>
retrieve_for_context(std::shared_ptr<storage::Pool> pool, std::string question, std::optional<std::string> host_id,
                     std::optional<std::string> group_id, std::size_t limit) {
    std::vector<MemoryHit> hits;
    std::set<std::string> seen;
    // Global notes first, then the group's, then the host's: the order ties keep after scoring.
    std::vector<std::pair<std::string, std::optional<std::string>>> listings;
    listings.emplace_back("global", std::nullopt);
    if (group_id && !group_id->empty())
        listings.emplace_back("group", group_id);
    if (host_id && !host_id->empty())
        listings.emplace_back("host", host_id);
    // The loop goes on when the limit is already reached: the remaining listings are still read,
    // push_hit ignores their entries, and an error from one of them still fails the retrieval.
    for (auto& [scope, scope_id] : listings) {
        auto entries = co_await list_memory(pool, scope, scope_id);
        if (!entries)
            co_return std::unexpected(entries.error());
        // The seen set matters because the listings are separate reads: a note whose scope is
        // edited between two of them can turn up in both.
        for (MemoryEntry& entry : *entries)
            push_hit(hits, seen, std::move(entry), limit);
    }

    std::vector<std::pair<std::uint32_t, MemoryHit>> scored;
    scored.reserve(hits.size());
    for (MemoryHit& hit : hits) {
        // Scored in its own statement before the move. Inside one call the order of evaluation is
        // unspecified, and score_hit could be given an emptied hit.
        const std::uint32_t score = score_hit(hit, question);
        scored.emplace_back(score, std::move(hit));
    }
    // Only notes already picked are ranked. With global notes A at 3 and B at 8 and host note C at
    // 3, the result is B, A, C: the tie between A and C keeps listing order.
    std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
    hits.clear();
    for (auto& [score, hit] : scored)
        hits.push_back(std::move(hit));
    co_return hits;
}

std::size_t redact_memory_hits(std::vector<MemoryHit>& hits) {
    std::size_t count = 0;
    for (MemoryHit& hit : hits) {
        auto body = redact::redact(hit.body);
        hit.body = std::move(body.text);
        // Only the text was moved out of the result, so its list of hits can still be counted. A
        // body with two hits and a title with one add 3.
        count += body.hits.size();
        if (hit.title) {
            auto title = redact::redact(*hit.title);
            hit.title = std::move(title.text);
            count += title.hits.size();
        }
    }
    return count;
}

runtime::Task<void> mark_hits_used(std::shared_ptr<storage::Pool> pool, std::vector<MemoryHit> hits) {
    if (hits.empty())
        co_return;
    // Read once before the loop so that notes used together share one time.
    const std::int64_t now = pool->clock().now_or_zero();
    for (const MemoryHit& hit : hits) {
        auto stamp = [&](storage::Connection& connection) -> Result<void> {
            // updated_at is left alone on purpose of order: list_memory sorts by it, and stamping
            // it here would push used notes ahead of recently edited ones.
            auto update = TRY(connection.prepare("UPDATE ai_memory SET last_used_at = ? WHERE id = ?"));
            update.bind(1, now).bind(2, hit.id);
            return update.run();
        };
        auto stamped = co_await pool->run(std::move(stamp));
        if (!stamped)
            co_return;
    }
}

} // namespace services::ai::memory

// The record keeps insertion order, so the order of these assignments is the order of the keys in
// the output.
json::Record json::Codec<services::ai::memory::MemoryEntry>::encode(const services::ai::memory::MemoryEntry& entry) {
    json::Record out = json::Record::object();
    out["id"] = entry.id;
    out["scope"] = entry.scope;
    out["scopeId"] = json::encode(entry.scope_id);
    out["title"] = json::encode(entry.title);
    out["body"] = entry.body;
    out["tags"] = json::encode(entry.tags);
    out["source"] = entry.source;
    out["createdAt"] = entry.created_at;
    out["updatedAt"] = entry.updated_at;
    out["lastUsedAt"] = json::encode(entry.last_used_at);
    return out;
}
