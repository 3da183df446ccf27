// JSON forms of the verified change records the commands read and answer (kept apart from
// registry.h so that nlohmann stays out of it).
#pragma once

#include "services/ai/verified_change/registry.h"
#include "services/ai/verified_change/verified_change_json.h"
#include "json/json.h"

// Read from an object with all three keys; other keys are ignored.
template <>
struct json::Codec<services::ai::verified_change::VerifiedChangePrepareInput>
    : json::RecordCodec<services::ai::verified_change::VerifiedChangePrepareInput> {
    using R = services::ai::verified_change::VerifiedChangePrepareInput;
    // The name belongs to the argument record alone; the preview answered for it has a record and
    // a name of its own.
    static constexpr std::string_view record_name = "VerifiedChangePrepareInput";
    // Each JSON key is tied to its member by pointer, so reordering the struct's members leaves
    // the JSON as it is, while renaming a key here changes what callers must send.
    static constexpr auto fields = std::tuple{
        json::field("runId", &R::run_id),
        json::field("workspacePath", &R::workspace_path),
        json::field("patch", &R::patch),
    };
};

// The checks member is a vector of records, so this codec needs the one for VerifiedChangeCheck
// from verified_change_json.h; that include has to stay.
template <>
struct json::Codec<services::ai::verified_change::VerifiedChangePreview>
    : json::RecordCodec<services::ai::verified_change::VerifiedChangePreview> {
    using R = services::ai::verified_change::VerifiedChangePreview;
    static constexpr std::string_view record_name = "VerifiedChangePreview";
    // The entries stand in the key order that registry.h documents, so a new member needs its
    // entry at the matching place in both. Each uses json::field, not the optional_field that a
    // check's exitCode and output use: a preview has no optional members.
    static constexpr auto fields = std::tuple{
        json::field("proposalId", &R::proposal_id),
        json::field("runId", &R::run_id),
        json::field("workspaceLabel", &R::workspace_label),
        json::field("patch", &R::patch),
        json::field("patchHash", &R::patch_hash),
        json::field("changedFiles", &R::changed_files),
        json::field("checks", &R::checks),
        json::field("expiresAt", &R::expires_at),
        json::field("approvalRequired", &R::approval_required),
    };
};

// Read from an object with all three keys; other keys are ignored.
template <>
struct json::Codec<services::ai::verified_change::VerifiedChangeDecisionInput>
    : json::RecordCodec<services::ai::verified_change::VerifiedChangeDecisionInput> {
    using R = services::ai::verified_change::VerifiedChangeDecisionInput;
    static constexpr std::string_view record_name = "VerifiedChangeDecisionInput";
    // The outcome is a plain string at this level: the field table does not list the accepted
    // words, so "maybe" is as good a string here as "approved".
    static constexpr auto fields = std::tuple{
        json::field("proposalId", &R::proposal_id),
        json::field("patchHash", &R::patch_hash),
        json::field("outcome", &R::outcome),
    };
};

// As in the preview, the checks go through the codec of VerifiedChangeCheck.
template <>
struct json::Codec<services::ai::verified_change::VerifiedChangeResult>
    : json::RecordCodec<services::ai::verified_change::VerifiedChangeResult> {
    using R = services::ai::verified_change::VerifiedChangeResult;
    static constexpr std::string_view record_name = "VerifiedChangeResult";
    // The order is again the documented key order. Outcome and status are separate keys because an
    // approved change can still end as "failed"; rolledBack then tells whether the patch was
    // applied and reversed.
    static constexpr auto fields = std::tuple{
        json::field("proposalId", &R::proposal_id),
        json::field("runId", &R::run_id),
        json::field("outcome", &R::outcome),
        json::field("status", &R::status),
        json::field("patchHash", &R::patch_hash),
        json::field("changedFiles", &R::changed_files),
        json::field("checks", &R::checks),
        json::field("rolledBack", &R::rolled_back),
    };
};
