// services/ai/knowledge: what the assistant draws on: infrastructure memory, documentation, runbooks.
//
// Infrastructure memory: short notes about one host, one group of hosts or the whole fleet, kept in
// ai_memory. The user writes them through the ai_memory_* commands; the chat context picks the few
// that fit a question, redacts them and marks them used. A note holding secret material is never
// stored. Every stamp comes from the pool's clock (0 when it fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"

namespace storage {
class Pool;
class Statement;
} // namespace storage

namespace services::ai::memory {

// One stored note. JSON keys in declaration order: id, scope, scopeId, title, body, tags, source,
// createdAt, updatedAt, lastUsedAt (unset values written as null). Never read from JSON.
struct MemoryEntry {
    std::string id;
    std::string scope;
    std::optional<std::string> scope_id;
    std::optional<std::string> title;
    std::string body;
    std::vector<std::string> tags;
    std::string source;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> last_used_at;

    bool operator==(const MemoryEntry&) const = default;
};

// What create and update receive (JSON form in commands/ai/ai_memory.h). Unset tags store [], an unset
// source stores "user"; update ignores the source.
struct MemoryInput {
    std::string scope;
    std::optional<std::string> scope_id;
    std::optional<std::string> title;
    std::string body;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> source;

    bool operator==(const MemoryInput&) const = default;
};

// MemoryHit (a note chosen for a chat context) is declared with the chat records in model.h.

// The most notes one listing reads, newest edit first.
inline constexpr std::int64_t memory_list_limit = 200;
// The longest trimmed body, in bytes of UTF-8.
inline constexpr std::size_t memory_body_max_bytes = 4000;
// The hits the chat context asks for.
inline constexpr std::size_t memory_context_limit = 5;

// The first failing check, in this order, as VALIDATION: the trimmed body is empty, longer than
// memory_body_max_bytes, or holds secret material; the trimmed title or any tag holds secret
// material (the same message); the trimmed scope is not exactly host, group or global. Touches no
// database.
Result<void> validate_memory_input(const MemoryInput& input);

// With a scope: that scope's notes, and with a scope id too, only those naming that id or none.
// Without a scope every note (the scope id is then ignored). Values are compared untrimmed; newest
// edit first, at most memory_list_limit.
runtime::Task<Result<std::vector<MemoryEntry>>>
list_memory(std::shared_ptr<storage::Pool> pool, std::optional<std::string> scope, std::optional<std::string> scope_id);

// The note whose id is exactly this text, or none.
runtime::Task<Result<std::optional<MemoryEntry>>> get_memory(std::shared_ptr<storage::Pool> pool, std::string id);

// Validates, then stores a new note with the trimmed texts (a blank title or scope id is stored as
// an empty text) created and updated now, and answers it as read back. A source outside the
// table's three is the database's CONFLICT; SETUP "Memory entry missing after insert." when the
// row cannot be read back.
runtime::Task<Result<MemoryEntry>> create_memory(std::shared_ptr<storage::Pool> pool, MemoryInput input);

// Validates, then replaces scope, scope id, title, body and tags (unset ones clear) and stamps
// updated_at; source, created_at and last_used_at stay. NOT_FOUND "Memory entry was not found."
// when no row has the id.
runtime::Task<Result<MemoryEntry>> update_memory(std::shared_ptr<storage::Pool> pool, std::string id,
                                                 MemoryInput input);

// Deletes the note; NOT_FOUND "Memory entry was not found." when no row has the id.
runtime::Task<Result<void>> delete_memory(std::shared_ptr<storage::Pool> pool, std::string id);

// The entry of a row selected with the ten columns in declaration order. Tags text that is not a
// JSON array of texts reads as no tags.
MemoryEntry parse_row(const storage::Statement& row);

// The notes for one chat context, at most `limit`, best first: the global notes, then the group's
// (when group_id is set and not empty), then the host's (likewise), each listing newest edit first
// and taken until `limit` notes are held; these are then sorted stably by score_hit. The first
// failing listing ends the retrieval.
runtime::Task<Result<std::vector<MemoryHit>>>
retrieve_for_context(std::shared_ptr<storage::Pool> pool, std::string question, std::optional<std::string> host_id,
                     std::optional<std::string> group_id, std::size_t limit);

MemoryHit entry_to_hit(MemoryEntry entry);

// The hit's relevance to the question, at least 1: 5 when it has a title that contains the
// question or is contained in it (ASCII case-insensitive), else 1; plus 2 for every question word
// longer than 3 bytes found in the body; plus 3 for every tag found in the question.
std::uint32_t score_hit(const MemoryHit& hit, std::string_view question);

// Appends the entry's hit unless `limit` hits are held or its id was seen.
void push_hit(std::vector<MemoryHit>& hits, std::set<std::string>& seen, MemoryEntry entry, std::size_t limit);

// Redacts every body and every set title in place; answers the number of redaction hits (one per
// detector that changed a text), summed over all of them.
std::size_t redact_memory_hits(std::vector<MemoryHit>& hits);

// Stamps last_used_at of every hit with one time, hit by hit in order. The first failing statement
// ends the marking; its failure is dropped.
runtime::Task<void> mark_hits_used(std::shared_ptr<storage::Pool> pool, std::vector<MemoryHit> hits);

} // namespace services::ai::memory

// JSON form, defined in memory.cpp.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::memory::MemoryEntry> {
    static nlohmann::ordered_json encode(const services::ai::memory::MemoryEntry& entry);
};
