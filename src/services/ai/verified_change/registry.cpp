// Verified change proposals and decisions: the git steps of each, the registry's map work, and the
// journal and audit entries every outcome leaves.
#include "services/ai/verified_change/registry.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "services/ai/store/store.h"
#include "services/ai/store/store_audit.h"
#include "services/ai/verified_change/patch.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/utf8.h"

namespace services::ai::verified_change {

namespace {

using storage::models::trim;

constexpr std::string_view verified_change_log_target = "harbrek_terminal_lib::services::ai::verified_change";

// An outcome must equal one of these two words exactly once trimmed; "Approved" is refused.
constexpr std::string_view approved_outcome = "approved";
constexpr std::string_view rejected_outcome = "rejected";
constexpr std::string_view workspace_target_kind = "local_workspace";

// One verification step as the checks show it: its id, its sentence and the git command it stands
// for (display text only).
struct VerificationStep {
    // Views into string literals, which live as long as the program; a step built from a temporary
    // string would dangle.
    std::string_view id;
    std::string_view label;
    std::string_view command;
};

// The sentence shown is shorter than the work done: the fingerprint behind this step runs `git
// diff` with more options and `git status` as well.
constexpr VerificationStep unchanged_step{"workspace_unchanged", "Workspace unchanged since review",
                                          "git diff --binary HEAD -- <reviewed files>"};
// The id, label and command of this step and of `whitespace_step` are written out again in
// `preview_checks`; change both places together, or a step reads differently before and after the
// decision.
constexpr VerificationStep preflight_step{"apply_preflight", "Patch applies cleanly",
                                          "git apply --check --whitespace=error-all --recount -"};
constexpr VerificationStep apply_step{"apply_patch", "Apply reviewed patch",
                                      "git apply --whitespace=error-all --recount -"};
constexpr VerificationStep whitespace_step{"diff_check", "No whitespace errors in reviewed files",
                                           "git diff --check --no-ext-diff -- <reviewed files>"};
constexpr VerificationStep rollback_step{"rollback", "Rollback failed verified change", "git apply -R --recount -"};

// Copies the step's constant text into a check that owns it; the verdict comes from the git run
// alone.
VerifiedChangeCheck step_check(const VerificationStep& step, const GitResult& result) {
    return git_check(std::string(step.id), std::string(step.label), std::string(step.command), result);
}

// The git arguments before the paths, then "--" and every reviewed file in order.
std::vector<std::string> with_files(std::vector<std::string> arguments, const std::vector<std::string>& files) {
    // The "--" ends git's options, so a reviewed file named "-p" is read as a path. {"diff",
    // "--check"} with "a.c" gives `diff --check -- a.c`.
    arguments.emplace_back("--");
    arguments.insert(arguments.end(), files.begin(), files.end());
    return arguments;
}

// Shared by the preview and the approved apply, so both judge the patch by the same rules. The
// final "-" makes git read the patch from standard input, and `--recount` makes it count hunk
// lines itself instead of relying on the numbers in the hunk headers.
std::vector<std::string> apply_check_arguments() {
    return {"apply", "--check", "--whitespace=error-all", "--recount", "-"};
}

// git with the reviewed patch on its standard input.
runtime::Task<Result<GitResult>> git_with_patch(const std::filesystem::path& root, std::vector<std::string> arguments,
                                                const std::string& patch, std::chrono::milliseconds limit) {
    // A copy, because `run_git` consumes its input while the proposal's patch is needed again for
    // the apply and a possible rollback.
    std::optional<std::string> input = patch;
    co_return co_await run_git(root, std::move(arguments), std::move(input), limit);
}

// git's trimmed output as the detail of a failure, or the fallback when git printed nothing.
std::string git_detail(const GitResult& result, std::string_view fallback) {
    // Uses the redacted and cut output, since this text ends up in an error message.
    const std::string_view output = trim(result.output);
    return output.empty() ? std::string(fallback) : std::string(output);
}

std::string workspace_label_of(const std::filesystem::path& root) {
    // The root directory "/" has an empty file name and gets the general label. A name that is not
    // UTF-8 gets it too, because the label goes into a JSON payload.
    const std::string name = root.filename().string();
    if (name.empty() || !json::is_valid_utf8(name))
        return "Git workspace";
    return name;
}

// git prints the top level followed by a line feed; only that line end goes, so a folder whose
// name ends in white space is still the folder named.
std::string_view without_line_end(std::string_view text) {
    // Removes one line feed at most: "/work/a \n" becomes "/work/a " with its space kept.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    return text;
}

// One audit entry about the proposal: on the local work tree, under its run and its id.
runtime::Task<Result<void>> audit_proposal(std::shared_ptr<storage::Pool> pool, const PendingVerifiedChange& proposal,
                                           std::string action, std::string result_status) {
    // These entries belong to no conversation and name no command, so both fields go in as absent;
    // the proposal's id stands in the plan's place. The proposal is held by reference across the
    // wait, so callers must keep it alive until the entry is written.
    std::optional<std::string> no_conversation;
    std::optional<std::string> run_id = proposal.run_id;
    std::optional<std::string> plan_id = proposal.id;
    std::optional<std::string> target_kind{workspace_target_kind};
    std::optional<std::string> target_label = proposal.workspace_label;
    std::optional<std::string> no_command;
    co_return co_await store::record_audit(std::move(pool), std::move(no_conversation), std::move(run_id),
                                           std::move(plan_id), std::move(action), std::move(target_kind),
                                           std::move(target_label), std::move(no_command), std::move(result_status));
}

// `outcome` tells what the user decided and `status` what came of it: an approved patch that fails
// its preflight answers "approved" with "failed".
VerifiedChangeResult approved_result(const PendingVerifiedChange& proposal, std::string status,
                                     std::vector<VerifiedChangeCheck> checks, bool rolled_back) {
    return {
        .proposal_id = proposal.id,
        .run_id = proposal.run_id,
        .outcome = std::string(approved_outcome),
        .status = std::move(status),
        .patch_hash = proposal.patch_hash,
        .changed_files = proposal.changed_files,
        .checks = std::move(checks),
        .rolled_back = rolled_back,
    };
}

} // namespace

// Turns any folder inside a work tree into the canonical top level, so patch paths, which are
// relative to the repository, can be joined to it. Choosing /work/repo/src gives /work/repo.
runtime::Task<Result<std::filesystem::path>> resolve_git_root(std::string folder, std::chrono::milliseconds limit) {
    // A view into `folder`, which is taken by value and so lives as long as the coroutine.
    const std::string_view trimmed = trim(folder);
    if (trimmed.empty())
        co_return std::unexpected(AppError::validation("Choose a local Git workspace."));
    std::error_code failure;
    // Resolves links and "..", and fails for a path that does not exist, so git is never started
    // in a missing folder.
    std::filesystem::path canonical = std::filesystem::canonical(std::filesystem::path(trimmed), failure);
    if (failure)
        co_return std::unexpected(AppError::validation("Could not open that workspace: " + failure.message()));
    // A failure to read the file's type also gives false here and gets the same refusal as a plain
    // file.
    if (!std::filesystem::is_directory(canonical, failure))
        co_return std::unexpected(AppError::validation("The selected workspace is not a directory."));

    // Makes git name the top of the work tree that holds the folder it runs in.
    std::vector<std::string> arguments{"rev-parse", "--show-toplevel"};
    auto located = co_await run_git(canonical, std::move(arguments), std::nullopt, limit);
    // Two kinds of failure are kept apart: `CO_TRY` passes on a git that could not be run or ran
    // out of time, while `success` is false when git ran and refused, as it does outside a
    // repository.
    const GitResult top_level = CO_TRY(std::move(located));
    if (!top_level.success)
        co_return std::unexpected(AppError::validation("Verified changes require a local Git workspace."));
    // Read from git's standard output alone: a warning on standard error, or a folder name that
    // the redaction of `output` would rewrite, must not change the path.
    std::filesystem::path root =
        std::filesystem::canonical(std::filesystem::path(without_line_end(top_level.stdout_text)), failure);
    if (failure)
        co_return std::unexpected(AppError::validation("Could not resolve Git workspace: " + failure.message()));
    co_return root;
}

// Sums up the reviewed files' state as one digest, to be compared for equality only. `prepare`
// stores it and `apply_approved` computes it again; both must pass the same root and the same
// files in the same order.
runtime::Task<Result<std::string>> workspace_fingerprint(std::filesystem::path root, std::vector<std::string> files,
                                                         std::chrono::milliseconds limit) {
    // Comparing with HEAD covers staged and unstaged changes alike, and `--binary` puts the
    // content of binary files into the output. The two `--no-` options keep configured diff
    // programs and text converters from shaping what is hashed.
    std::vector<std::string> diff_arguments =
        with_files({"diff", "--no-ext-diff", "--no-textconv", "--binary", "HEAD"}, files);
    auto diffed = co_await run_git(root, std::move(diff_arguments), std::nullopt, limit);
    const GitResult diff = CO_TRY(std::move(diffed));
    if (!diff.success)
        co_return std::unexpected(
            AppError::validation("Could not fingerprint the reviewed files: " + git_detail(diff, "git diff failed")));

    // The diff says nothing of untracked files, so a reviewed path that has appeared since shows
    // only here. `--untracked-files=all` lists files one by one instead of naming just their
    // folder.
    std::vector<std::string> status_arguments = with_files({"status", "--short", "--untracked-files=all"}, files);
    auto listed = co_await run_git(root, std::move(status_arguments), std::nullopt, limit);
    const GitResult status = CO_TRY(std::move(listed));
    if (!status.success)
        co_return std::unexpected(
            AppError::validation("Could not inspect the reviewed files: " + git_detail(status, "git status failed")));

    // The hashes cover all of git's output, not the cut text the checks show.
    co_return sha256_hex(diff.output_hash + "\n" + status.output_hash);
}

// Replaces the limits as a whole. A proposal or apply already under way keeps the limit it read at
// its start.
void VerifiedChangeRegistry::set_limits(VerifiedChangeLimits limits) {
    std::lock_guard lock(m_limits_lock);
    m_limits = limits;
}

// Returns a copy, so the lock is released before a caller waits on git.
VerifiedChangeLimits VerifiedChangeRegistry::limits() const {
    std::lock_guard lock(m_limits_lock);
    return m_limits;
}

// Checks everything before it registers anything: the run, the patch text, the workspace, links,
// the preflight, then the fingerprint. An error up to `insert` leaves no proposal behind, and the
// first failing check decides the message.
runtime::Task<Result<VerifiedChangePreview>> VerifiedChangeRegistry::prepare(std::shared_ptr<storage::Pool> pool,
                                                                             VerifiedChangePrepareInput input) {
    // Each git command gets this full limit for itself; it is not shared out among them.
    const std::chrono::milliseconds limit = limits().git_limit;
    std::string run_id(trim(input.run_id));
    if (run_id.empty())
        co_return std::unexpected(AppError::validation("A completed supervised run is required."));
    auto looked_up = co_await store::get_run(pool, run_id);
    // A failing lookup answers the store's error here; a lookup that succeeds but finds no run is
    // handled next.
    const auto run = CO_TRY(std::move(looked_up));
    if (!run)
        co_return std::unexpected(AppError::not_found("Supervised agent run"));
    // Both must hold: a supervised run still in progress is refused like a completed run of
    // another mode.
    if (run->mode != "agent_supervised" || run->status != "completed")
        co_return std::unexpected(AppError::validation("Verified changes require a completed supervised agent run."));

    // From here on only the normalised text counts: it is hashed, shown and applied. A patch sent
    // with CR LF line ends and its LF twin therefore get the same hash.
    std::string patch = CO_TRY(normalize_patch(input.patch));
    std::vector<std::string> changed_files = CO_TRY(extract_changed_files(patch));
    // Comes after the checks on the text, so a refused patch never starts git.
    auto resolved = co_await resolve_git_root(std::move(input.workspace_path), limit);
    std::filesystem::path root = CO_TRY(std::move(resolved));
    std::string label = workspace_label_of(root);
    // A plain text hunk on a file that is a link in the work tree would rewrite the link's target.
    for (const auto& file : changed_files) {
        // An error gives false, so a file the patch is about to create passes. `is_symlink` looks
        // at the entry itself, not at what it points to.
        std::error_code ignored;
        if (std::filesystem::is_symlink(root / file, ignored))
            co_return std::unexpected(
                AppError::validation("Symbolic-link changes are not supported in verified change runs."));
    }

    // git only checks here: the work tree is not changed.
    auto checked = co_await git_with_patch(root, apply_check_arguments(), patch, limit);
    // An error here means that git could not do the check; a patch that does not fit is a normal
    // result with `success` false.
    const GitResult applies = CO_TRY(std::move(checked));
    if (!applies.success)
        co_return std::unexpected(AppError::validation("The proposed patch does not apply cleanly: " +
                                                       git_detail(applies, "git apply --check failed")));

    // The state recorded is the one an approval will be held to. It covers the changed files
    // alone, so work elsewhere in the repository does not void the proposal.
    auto fingerprinted = co_await workspace_fingerprint(root, changed_files, limit);
    std::string fingerprint = CO_TRY(std::move(fingerprinted));

    // Serves twice: it sets the expiry and ranks the proposals when `insert` has to evict one.
    const std::int64_t created_at = m_clock.now_or_zero();
    std::string patch_hash = sha256_hex(patch);
    // Copies the patch, the files and the hash, because the preview built next moves the patch and
    // the files away. Building the preview first would leave the proposal empty.
    PendingVerifiedChange proposal{
        .id = storage::models::new_uuid(),
        .run_id = run_id,
        .workspace_root = std::move(root),
        .workspace_label = label,
        .patch = patch,
        .patch_hash = patch_hash,
        .changed_files = changed_files,
        .fingerprint = std::move(fingerprint),
        .created_at = created_at,
        .expires_at = created_at + proposal_lifetime_seconds,
    };
    // What the caller gets to review. It names the workspace by its label alone, without root path
    // or fingerprint, and a decision must send back this id and this hash.
    VerifiedChangePreview preview{
        .proposal_id = proposal.id,
        .run_id = run_id,
        .workspace_label = label,
        .patch = std::move(patch),
        .patch_hash = patch_hash,
        .changed_files = std::move(changed_files),
        .checks = preview_checks(),
        .expires_at = proposal.expires_at,
        .approval_required = true,
    };
    // Hands over a copy, as the journal and audit entries below still read the proposal.
    co_await insert(proposal);

    // From here a failure answers the error while the proposal stays registered until it is
    // purged or evicted; its id never reached the caller.
    nlohmann::json payload = {
        {"proposalId", proposal.id},
        {"patchHash", proposal.patch_hash},
        {"changedFileCount", proposal.changed_files.size()},
        {"workspaceLabel", proposal.workspace_label},
        {"preflight", "passed"},
    };
    // The journal entry comes before the audit entry; when it fails, the audit entry is not
    // attempted.
    auto journalled = co_await store::append_run_event(pool, run_id, "verified_change_prepared", std::move(payload));
    CO_TRY(std::move(journalled));
    auto audited = co_await audit_proposal(pool, proposal, "verified_change_prepare", "needs_approval");
    CO_TRY(std::move(audited));
    co_return preview;
}

// The lock is held to the end, so purging, evicting and adding are one step for other callers.
runtime::Task<void> VerifiedChangeRegistry::insert(PendingVerifiedChange proposal) {
    const std::int64_t at = proposal.created_at;
    auto guard = co_await m_lock.lock();
    // Expired proposals go first, so a live one is evicted only when the registry is full of live
    // ones. The proposal's creation time serves as the current time.
    std::erase_if(m_pending, [at](const auto& entry) { return entry.second.expires_at <= at; });
    // Makes room before adding: at exactly `proposal_capacity` entries one leaves and one enters,
    // so the map does not grow past that size.
    if (m_pending.size() >= proposal_capacity) {
        // The smallest creation time loses; among equal times it is the first one met in the map's
        // order.
        const auto oldest =
            std::ranges::min_element(m_pending, {}, [](const auto& entry) { return entry.second.created_at; });
        m_pending.erase(oldest);
    }
    // The key is copied out beforehand because the same call moves the proposal, and the order in
    // which arguments are evaluated must not matter.
    std::string id = proposal.id;
    m_pending.insert_or_assign(std::move(id), std::move(proposal));
}

// Finds, checks and removes under one lock, so of two decisions arriving together just one gets
// the proposal and the other is told it does not exist.
runtime::Task<Result<PendingVerifiedChange>>
VerifiedChangeRegistry::take(const std::string& id, const std::string& patch_hash, std::int64_t at) {
    auto guard = co_await m_lock.lock();
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        co_return std::unexpected(AppError::not_found("Verified change proposal"));
    // Expired from the very second of `expires_at` on: with an expiry of 1000, a decision at 999
    // passes and one at 1000 is refused. This is tested before the hash, and the entry goes even
    // when the hash is wrong too.
    if (found->second.expires_at <= at) {
        m_pending.erase(found);
        co_return std::unexpected(AppError::validation("This verified change expired. Prepare and review it again."));
    }
    // The entry stays in the map here, so a decision with the right hash can still follow.
    if (found->second.patch_hash != patch_hash)
        co_return std::unexpected(
            AppError::forbidden("The patch changed after review. Prepare a fresh verified change."));
    // Moved out before the erase, which destroys the map's own object.
    PendingVerifiedChange proposal = std::move(found->second);
    m_pending.erase(found);
    co_return proposal;
}

runtime::Task<Result<VerifiedChangeResult>> VerifiedChangeRegistry::decide(std::shared_ptr<storage::Pool> pool,
                                                                           VerifiedChangeDecisionInput input) {
    // Owned copies of the trimmed text; they no longer depend on `input`.
    const std::string proposal_id(trim(input.proposal_id));
    const std::string patch_hash(trim(input.patch_hash));
    const std::string outcome(trim(input.outcome));
    if (proposal_id.empty() || patch_hash.empty())
        co_return std::unexpected(AppError::validation("Proposal and patch identities are required."));
    // Checked before `take`, so a misspelt outcome does not use up the proposal.
    if (outcome != approved_outcome && outcome != rejected_outcome)
        co_return std::unexpected(AppError::validation("Verified change outcome must be approved or rejected."));
    const std::int64_t decided_at = m_clock.now_or_zero();

    // Once taken, the proposal is gone whatever follows: a second decision finds nothing.
    auto taken = co_await take(proposal_id, patch_hash, decided_at);
    PendingVerifiedChange proposal = CO_TRY(std::move(taken));

    // Records the decision before anything acts on it. If this entry cannot be written, the error
    // is answered and nothing is applied, yet the proposal is already taken and has to be prepared
    // again.
    nlohmann::json payload = {{"proposalId", proposal.id}, {"patchHash", proposal.patch_hash}, {"outcome", outcome}};
    auto journalled = co_await store::append_run_event(pool, proposal.run_id, "verified_change_approval_resolved",
                                                       std::move(payload));
    CO_TRY(std::move(journalled));
    if (outcome == approved_outcome)
        co_return co_await apply_approved(std::move(pool), std::move(proposal));

    // A rejection starts no git command and leaves the work tree as it is.
    auto audited = co_await audit_proposal(pool, proposal, "verified_change_reject", "rejected");
    CO_TRY(std::move(audited));
    // The checks repeat the preview's, since no further step ran: the preflight passed and the
    // whitespace check stays pending.
    co_return VerifiedChangeResult{
        .proposal_id = proposal.id,
        .run_id = proposal.run_id,
        .outcome = outcome,
        .status = "cancelled",
        .patch_hash = proposal.patch_hash,
        .changed_files = proposal.changed_files,
        .checks = preview_checks(),
        .rolled_back = false,
    };
}

// Runs fingerprint, preflight, apply and whitespace check in that order, with a rollback if the
// last one fails. A step git ran and failed ends in a result with status "failed"; a git that
// could not run ends in an error.
runtime::Task<Result<VerifiedChangeResult>> VerifiedChangeRegistry::apply_approved(std::shared_ptr<storage::Pool> pool,
                                                                                   PendingVerifiedChange proposal) {
    // Up to six git runs follow: two for the fingerprint, then preflight, apply, whitespace check
    // and rollback. With 30 seconds each, they can take about 180 seconds in all.
    const std::chrono::milliseconds limit = limits().git_limit;
    // Refers into `proposal`, which must therefore not be moved from while git steps remain.
    const std::filesystem::path& root = proposal.workspace_root;

    // Written before the first git command, so no apply goes ahead without a journal entry saying
    // that it started.
    nlohmann::json started = {{"proposalId", proposal.id},
                              {"patchHash", proposal.patch_hash},
                              {"changedFileCount", proposal.changed_files.size()}};
    auto journalled =
        co_await store::append_run_event(pool, proposal.run_id, "verified_change_apply_started", std::move(started));
    CO_TRY(std::move(journalled));

    // Compared immediately before the preflight: nothing has run against the work tree yet.
    auto fingerprinted = co_await workspace_fingerprint(root, proposal.changed_files, limit);
    const std::string current = CO_TRY(std::move(fingerprinted));
    // Any difference refuses, even one the patch would still apply over, because the user approved
    // it against the earlier state.
    if (current != proposal.fingerprint) {
        std::vector<VerifiedChangeCheck> changed{failed_check(
            std::string(unchanged_step.id), std::string(unchanged_step.label), std::string(unchanged_step.command),
            "The reviewed files changed after the preview. Nothing was applied.")};
        co_return co_await failed_result(pool, proposal, std::move(changed), false);
    }

    // Each git step is added before its success is looked at, so a failing step appears in the
    // list with its output.
    std::vector<VerifiedChangeCheck> checks;
    auto preflighted = co_await git_with_patch(root, apply_check_arguments(), proposal.patch, limit);
    const GitResult preflight = CO_TRY(std::move(preflighted));
    // The preview's preflight is not reused: this one runs against the work tree as it is now.
    checks.push_back(step_check(preflight_step, preflight));
    if (!preflight.success)
        co_return co_await failed_result(pool, proposal, std::move(checks), false);

    // git apply applies the whole patch or none of it.
    std::vector<std::string> apply_arguments{"apply", "--whitespace=error-all", "--recount", "-"};
    auto applying = co_await git_with_patch(root, std::move(apply_arguments), proposal.patch, limit);
    const GitResult applied = CO_TRY(std::move(applying));
    // Once this check has passed, the patch is in the files; later exits must either keep it or
    // reverse it.
    checks.push_back(step_check(apply_step, applied));
    if (!applied.success)
        co_return co_await failed_result(pool, proposal, std::move(checks), false);

    // From here the patch is in the work tree. When git itself cannot run (not started, past its
    // limit) the journal and the audit trail still learn of the apply, with the checks so far,
    // before the error answers.
    std::vector<std::string> whitespace_arguments =
        with_files({"diff", "--check", "--no-ext-diff"}, proposal.changed_files);
    // Without HEAD, `git diff` compares the work tree with the index. `git apply` without
    // `--index` leaves the index alone, so the patch shows up here as an unstaged change.
    auto checking = co_await run_git(root, std::move(whitespace_arguments), std::nullopt, limit);
    if (!checking) {
        // The caller gets git's own error; a failure while recording is only logged and does not
        // replace it.
        AppError failure = std::move(checking).error();
        co_await record_unfinished(pool, proposal, std::move(checks));
        co_return std::unexpected(std::move(failure));
    }
    checks.push_back(step_check(whitespace_step, *checking));
    // The patch stays in place. `checks` is read for the evidence first and moved into the result
    // last; the other order would journal an empty list.
    if (checking->success) {
        nlohmann::json evidence =
            evidence_payload(proposal.id, proposal.patch_hash, proposal.changed_files, checks, false);
        auto completed =
            co_await store::append_run_event(pool, proposal.run_id, "verified_change_completed", std::move(evidence));
        CO_TRY(std::move(completed));
        auto audited = co_await audit_proposal(pool, proposal, "verified_change_apply", "completed");
        CO_TRY(std::move(audited));
        co_return approved_result(proposal, "completed", std::move(checks), false);
    }

    // The unstaged changes of the reviewed files carry whitespace errors: the patch is reversed.
    std::vector<std::string> rollback_arguments{"apply", "-R", "--recount", "-"};
    auto reversing = co_await git_with_patch(root, std::move(rollback_arguments), proposal.patch, limit);
    if (!reversing) {
        AppError failure = std::move(reversing).error();
        co_await record_unfinished(pool, proposal, std::move(checks));
        co_return std::unexpected(std::move(failure));
    }
    checks.push_back(step_check(rollback_step, *reversing));
    // The change counts as failed either way. When this is false, the list holds a passed
    // "apply_patch" and a failed "rollback": the patch is still in the files. A false value after
    // a failed preflight means that nothing was applied.
    const bool rolled_back = reversing->success;
    co_return co_await failed_result(pool, proposal, std::move(checks), rolled_back);
}

// Gives its caller no error, so the git failure that led here can still be answered. The built
// result is dropped; what matters is the journal and audit entries left on the way.
runtime::Task<void> VerifiedChangeRegistry::record_unfinished(std::shared_ptr<storage::Pool> pool,
                                                              const PendingVerifiedChange& proposal,
                                                              std::vector<VerifiedChangeCheck> checks) {
    // False because no reversal was confirmed, be it that the whitespace check or the rollback
    // itself could not run.
    auto recorded = co_await failed_result(std::move(pool), proposal, std::move(checks), false);
    if (!recorded)
        logging::warn(verified_change_log_target, "an applied verified change was not fully recorded",
                      {{"proposal_id", proposal.id}, {"error", recorded.error().message}});
}

// A failed change is still a value here, not an error; an error means that the journal or the
// audit entry could not be written.
runtime::Task<Result<VerifiedChangeResult>>
VerifiedChangeRegistry::failed_result(std::shared_ptr<storage::Pool> pool, const PendingVerifiedChange& proposal,
                                      std::vector<VerifiedChangeCheck> checks, bool rolled_back) {
    // Built before `checks` moves into the result. The journal gets digests of the outputs, while
    // the caller gets their text.
    nlohmann::json evidence =
        evidence_payload(proposal.id, proposal.patch_hash, proposal.changed_files, checks, rolled_back);
    auto journalled =
        co_await store::append_run_event(pool, proposal.run_id, "verified_change_failed", std::move(evidence));
    CO_TRY(std::move(journalled));
    // Uses the same action name as a completed apply; only the status tells the two apart.
    auto audited = co_await audit_proposal(pool, proposal, "verified_change_apply", "failed");
    CO_TRY(std::move(audited));
    co_return approved_result(proposal, "failed", std::move(checks), rolled_back);
}

} // namespace services::ai::verified_change
