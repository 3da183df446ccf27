// The assistant's audit trail: an append-only list of what was done around the assistant (an
// action and its result, in which conversation, run and plan, on which target, with which command).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::ai::store {

// One ai_audit row. JSON keys in declaration order: id, conversationId, runId, planId, action,
// targetKind, targetLabel, command, resultStatus, createdAt (unset texts written as null).
struct AuditEntry {
    std::string id{};
    std::optional<std::string> conversation_id{};
    std::optional<std::string> run_id{};
    std::optional<std::string> plan_id{};
    std::string action{};
    std::optional<std::string> target_kind{};
    std::optional<std::string> target_label{};
    std::optional<std::string> command{};
    std::string result_status{};
    std::int64_t created_at = 0;

    bool operator==(const AuditEntry&) const = default;
};

// The most entries one listing answers.
inline constexpr std::uint32_t audit_list_max = 200;

// Appends one entry with a new id, stamped now (0 when the clock fails). The command and the
// target label are stored redacted, so a secret in an approved command never reaches the trail;
// the other values are stored as given.
runtime::Task<Result<void>> record_audit(std::shared_ptr<storage::Pool> pool,
                                         std::optional<std::string> conversation_id, std::optional<std::string> run_id,
                                         std::optional<std::string> plan_id, std::string action,
                                         std::optional<std::string> target_kind,
                                         std::optional<std::string> target_label, std::optional<std::string> command,
                                         std::string result_status);

// The newest entries, newest first: at most `limit`, which is taken as 1 when 0 and as
// audit_list_max above it. A row without a result status fails the whole listing (DATABASE).
runtime::Task<Result<std::vector<AuditEntry>>> list_audit(std::shared_ptr<storage::Pool> pool, std::uint32_t limit);

} // namespace services::ai::store

// JSON form, defined in store_audit.cpp.
namespace json {
template <class T> struct Codec;
} // namespace json

template <> struct json::Codec<services::ai::store::AuditEntry> {
    static nlohmann::ordered_json encode(const services::ai::store::AuditEntry& entry);
};
