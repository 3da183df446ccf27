// Verified changes awaiting the user: a finished supervised run's patch vetted, proven to apply and
// fingerprinted against the reviewed files (prepare), then applied under git's checks on approval,
// reversed when the whitespace check fails, or dropped on rejection (decide).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "error/result.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "services/ai/verified_change/evidence.h"
#include "services/ai/verified_change/git_runner.h"

namespace storage {
class Pool;
}

namespace services::ai::verified_change {

// How long a prepared proposal may be decided, and the most kept at once after an insertion.
inline constexpr std::int64_t proposal_lifetime_seconds = 900;
inline constexpr std::size_t proposal_capacity = 24;

// The limits of the git commands of a prepare or a decision; tests shorten them.
struct VerifiedChangeLimits {
    std::chrono::milliseconds git_limit = verified_change::git_limit;
};

// One proposal awaiting a decision; a registered entry never changes.
struct PendingVerifiedChange {
    // A random version-4 UUID, also its key in the registry.
    std::string id;
    std::string run_id;
    // The canonical top level of the work tree.
    std::filesystem::path workspace_root;
    // The root's last component, or "Git workspace" when it has none that is UTF-8.
    std::string workspace_label;
    // Normalised (normalize_patch).
    std::string patch;
    std::string patch_hash;
    std::vector<std::string> changed_files;
    // The reviewed files' state when the proposal was prepared (workspace_fingerprint).
    std::string fingerprint;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;

    bool operator==(const PendingVerifiedChange&) const = default;
};

// The prepare's argument. JSON keys: runId, workspacePath, patch (all required strings).
struct VerifiedChangePrepareInput {
    std::string run_id;
    std::string workspace_path;
    std::string patch;

    bool operator==(const VerifiedChangePrepareInput&) const = default;
};

// The prepare's answer. JSON keys in order: proposalId, runId, workspaceLabel, patch, patchHash,
// changedFiles, checks, expiresAt, approvalRequired.
struct VerifiedChangePreview {
    std::string proposal_id;
    std::string run_id;
    std::string workspace_label;
    std::string patch;
    std::string patch_hash;
    std::vector<std::string> changed_files;
    std::vector<VerifiedChangeCheck> checks;
    std::int64_t expires_at = 0;
    bool approval_required = true;

    bool operator==(const VerifiedChangePreview&) const = default;
};

// The decision's argument. JSON keys: proposalId, patchHash, outcome (all required strings).
struct VerifiedChangeDecisionInput {
    std::string proposal_id;
    std::string patch_hash;
    std::string outcome;

    bool operator==(const VerifiedChangeDecisionInput&) const = default;
};

// The decision's answer. JSON keys in order: proposalId, runId, outcome, status, patchHash,
// changedFiles, checks, rolledBack.
struct VerifiedChangeResult {
    std::string proposal_id;
    std::string run_id;
    // "approved" or "rejected".
    std::string outcome;
    // "cancelled" (rejected), "completed" (applied, every check passed) or "failed".
    std::string status;
    std::string patch_hash;
    std::vector<std::string> changed_files;
    std::vector<VerifiedChangeCheck> checks;
    // The patch was applied, failed its whitespace check and was reversed.
    bool rolled_back = false;

    bool operator==(const VerifiedChangeResult&) const = default;
};

// The canonical top level of the work tree holding the folder (trimmed): VALIDATION "Choose a
// local Git workspace." when blank, "Could not open that workspace: ..." when it cannot be
// canonicalised, "The selected workspace is not a directory.", "Verified changes require a local
// Git workspace." outside a work tree, "Could not resolve Git workspace: ..." when git's answer
// cannot be canonicalised; run_git's own errors unchanged.
runtime::Task<Result<std::filesystem::path>> resolve_git_root(std::string folder,
                                                              std::chrono::milliseconds limit = git_limit);

// SHA-256 over the hashes of what `git diff --binary HEAD` and `git status --short` print for the
// files: it changes when a file's content, its staged or untracked state or its presence changes.
// VALIDATION "Could not fingerprint the reviewed files: ..." or "Could not inspect the reviewed
// files: ..." when git fails; run_git's own errors unchanged.
runtime::Task<Result<std::string>> workspace_fingerprint(std::filesystem::path root, std::vector<std::string> files,
                                                         std::chrono::milliseconds limit = git_limit);

// The proposals of this process, in memory only; any task may call it. The lock is held only for
// the map work, never across git, a database write or the fingerprint. Errors are AppErrors: the
// messages of the proposal and decision steps, run_git's, and the store's unchanged.
class VerifiedChangeRegistry {
public:
    // Times are read from `clock` (the database pool's, so that tests set them).
    explicit VerifiedChangeRegistry(runtime::Clock clock = {}) : m_clock(std::move(clock)) {}

    // For the prepares and decisions started after the call; tests shorten the git limit.
    void set_limits(VerifiedChangeLimits limits);

    // ai_verified_change_prepare: checks the run (a completed supervised agent run), the patch and
    // the work tree, proves with git that the patch applies, fingerprints the reviewed files,
    // registers the proposal (expired ones and, at capacity, the oldest dropped first), journals
    // and audits it and answers its preview. Nothing of the work tree changes.
    runtime::Task<Result<VerifiedChangePreview>> prepare(std::shared_ptr<storage::Pool> pool,
                                                         VerifiedChangePrepareInput input);
    // ai_verified_change_decide: takes the proposal out (its patch hash must match) and rejects it,
    // or applies it when the reviewed files are unchanged, checks for whitespace errors and
    // reverses it when that check fails; every outcome journalled and audited.
    runtime::Task<Result<VerifiedChangeResult>> decide(std::shared_ptr<storage::Pool> pool,
                                                       VerifiedChangeDecisionInput input);

private:
    runtime::Task<Result<VerifiedChangeResult>> apply_approved(std::shared_ptr<storage::Pool> pool,
                                                               PendingVerifiedChange proposal);
    runtime::Task<Result<VerifiedChangeResult>> failed_result(std::shared_ptr<storage::Pool> pool,
                                                              const PendingVerifiedChange& proposal,
                                                              std::vector<VerifiedChangeCheck> checks,
                                                              bool rolled_back);
    // failed_result for an applied patch whose next git command could not run, its failure to
    // record logged: the caller answers git's error.
    runtime::Task<void> record_unfinished(std::shared_ptr<storage::Pool> pool, const PendingVerifiedChange& proposal,
                                          std::vector<VerifiedChangeCheck> checks);
    // Drops what expired by the proposal's creation and, at capacity, the oldest; then inserts it.
    runtime::Task<void> insert(PendingVerifiedChange proposal);
    // The proposal under the id, removed from the registry, when it is live and its patch hash is
    // the one given; an expired one is removed and refused, a wrong hash leaves it registered.
    runtime::Task<Result<PendingVerifiedChange>> take(const std::string& id, const std::string& patch_hash,
                                                      std::int64_t at);
    VerifiedChangeLimits limits() const;

    runtime::Clock m_clock;
    mutable std::mutex m_limits_lock;
    VerifiedChangeLimits m_limits;
    runtime::AsyncMutex m_lock;
    std::unordered_map<std::string, PendingVerifiedChange> m_pending;
};

} // namespace services::ai::verified_change
