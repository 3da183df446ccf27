// Rollback plans and the rollback push.
#include "services/deploy/rollback.h"

#include <algorithm>
#include <utility>

#include "services/deploy/git_branch.h"
#include "storage/repositories/deploy_runs.h"

namespace services::deploy::rollback {

namespace {

namespace repo = storage::repositories::deploy_runs;
using model::DeployPlan;
using model::DeployProfile;

// The length short_sha shows and also the shortest revision push_argv accepts, so changing it
// moves both.
constexpr std::size_t short_sha_length = 7;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Derives the plan's flags from the step's kind: RemoteExec sets has_remote_exec, any other kind
// sets has_sync, so exactly one of them is true. release_id starts out empty, and a caller that
// restores a release fills it in afterwards.
DeployPlan one_step_plan(const DeployProfile& profile, model::DeployStep step, const std::string& target_run_id) {
    const bool remote = step.kind == model::DeployStepKind::RemoteExec;
    return DeployPlan{.profile_id = profile.id,
                      .steps = {std::move(step)},
                      .build_local = false,
                      .has_sync = !remote,
                      .has_remote_exec = remote,
                      .environment = profile.settings.environment,
                      .rollback_of_run_id = target_run_id,
                      .release_id = std::nullopt};
}

// The push's words with the lease argument as given.
Result<git_push::GitPushArgv> push_argv(const DeployProfile& profile, std::string_view revision,
                                        const std::string& lease) {
    // The dereference of bare_repo_url below relies on this check.
    if (!profile.settings.bare_repo_url)
        return std::unexpected(AppError::validation("git push profiles need a bareRepoUrl."));
    TRY(git_branch::check(profile.settings.branch));
    // "abc123" has 6 characters and is refused, "abc1234" passes. An empty revision must be
    // stopped here, since all_of below is true for an empty range.
    if (revision.size() < short_sha_length)
        return std::unexpected(AppError::validation("Rollback target revision must be a full or short commit SHA."));
    // Hex digits alone keep ':' and a leading '+' out of the refspec, where git would read them as
    // a separator and as a forced update.
    if (!std::ranges::all_of(revision, is_hex_digit))
        return std::unexpected(AppError::validation("Rollback target revision must be hex."));

    const std::string& url = *profile.settings.bare_repo_url;
    // Revision "a1b2c3d" and branch "main" give "a1b2c3d:refs/heads/main". The destination is
    // spelled out in full because a bare commit on the left does not tell git whether to create a
    // branch or a tag.
    const std::string refspec = std::string{revision} + ":refs/heads/" + profile.settings.branch;
    git_push::GitPushArgv out;
    // The lease is an option, so it stands before the URL and the refspec, which git takes by
    // position. "--no-verify" skips the project's pre-push hook.
    out.argv = {"git", "-C", profile.settings.local_path, "push", "--no-verify", lease, url, refspec};
    // Joins the words with single spaces and adds no quotes; the argument boundaries are kept in
    // argv, not in this text.
    for (const auto& arg : out.argv) {
        if (!out.command_line.empty())
            out.command_line += ' ';
        out.command_line += arg;
    }
    // Put together separately from argv, so a change to the arguments above has to be made here
    // too.
    out.display = "git -C " + profile.settings.local_path + " push " + lease + " " + url + " " + refspec;
    return out;
}

} // namespace

// Only cuts and checks nothing: "deadbeef01" becomes "deadbee", and an empty revision stays empty.
std::string short_sha(std::string_view revision) {
    return std::string{revision.substr(0, std::min(revision.size(), short_sha_length))};
}

Result<git_push::GitPushArgv> build_git_push_argv_for_sha(const DeployProfile& profile, std::string_view revision) {
    return push_argv(profile, revision, std::string{lease_marker});
}

// With branch "main" and expected "abc1234" the lease reads
// "--force-with-lease=refs/heads/main:abc1234". It is composed before push_argv checks the branch,
// but a refused branch still yields the error and no arguments.
Result<git_push::GitPushArgv> build_leased_push_argv(const DeployProfile& profile, std::string_view revision,
                                                     std::string_view expected) {
    return push_argv(profile, revision,
                     std::string{lease_marker} + "=refs/heads/" + profile.settings.branch + ":" + std::string{expected});
}

Result<DeployPlan> build_git_push_rollback_plan(const DeployProfile& profile, const std::string& target_run_id,
                                                const std::optional<std::string>& live_revision) {
    if (!live_revision)
        return std::unexpected(AppError::validation("Previous run has no live revision recorded."));
    // The profile's own push must be valid too: the same URL and branch checks.
    TRY(git_push::build_git_push_argv(plan::git_push_profile(profile)));
    // The recorded revision goes through the length and hex checks here, so an unusable one ends
    // in an error instead of a plan.
    auto push = TRY(build_git_push_argv_for_sha(profile, *live_revision));
    // The command keeps the lease marker, while the preview takes the shorter display text. The
    // URL is known to be set by now, because push_argv refuses a profile without one.
    model::DeployStep step{
        .id = plan::new_step_id("rollback_push"),
        .kind = model::DeployStepKind::Sync,
        .target = model::DeployStepTarget::Local,
        .summary = "Push previous commit " + short_sha(*live_revision) + " back to " +
                   profile.settings.bare_repo_url.value_or(""),
        .command = std::move(push.command_line),
        .preview = std::move(push.display),
        .risk = model::DeployStepRisk::Destructive,
    };
    return one_step_plan(profile, std::move(step), target_run_id);
}

Result<DeployPlan> build_atomic_rollback_plan(const DeployProfile& profile, const std::string& target_run_id,
                                              const std::optional<std::string>& release_id) {
    if (!release_id)
        return std::unexpected(AppError::validation(
            "The previous deploy did not record a release directory, so there is nothing to repoint to. This "
            "profile may predate atomic releases."));
    const std::string root = plan::atomic_root(profile);
    std::string command = plan::activate_command(root, *release_id);
    // Without a restart command the step only repoints the link. The runner's automatic rollback
    // builds its command in the same way, so the two should change together.
    if (const auto restart = model::optional_trim(profile.settings.restart_command))
        command += "; " + *restart;
    model::DeployStep step{
        .id = plan::new_step_id("rollback_activate"),
        .kind = model::DeployStepKind::RemoteExec,
        .target = model::DeployStepTarget::Ssh,
        .summary = "Repoint current → releases/" + *release_id + " and restart",
        .command = std::move(command),
        .preview = "ssh " + profile.settings.host_id + " (ln -sfn " +
                   plan::shell_quote(root + "/releases/" + *release_id) + " " + root + "/current; restart)",
        .risk = model::DeployStepRisk::Destructive,
    };
    auto plan = one_step_plan(profile, std::move(step), target_run_id);
    // create_run copies this id into the new run's row, so the rollback's own run records which
    // release it activated.
    plan.release_id = release_id;
    return plan;
}

// The parameters are taken by value because the coroutine can suspend at each database read, when
// a caller's references might no longer be valid.
runtime::Task<Result<std::optional<DeployPlan>>> build_rollback_plan(std::shared_ptr<storage::Pool> pool,
                                                                     DeployProfile profile,
                                                                     std::optional<std::string> before_run_id) {
    // The sync strategy is looked at first: for a git push profile the release strategy plays no
    // part.
    const bool git_push = profile.settings.sync_strategy == model::DeploySyncStrategy::GitPush;
    if (!git_push && profile.settings.release_strategy != model::DeployReleaseStrategy::Atomic)
        co_return std::unexpected(AppError::validation(
            "Rollback needs either a git_push profile or an atomic rsync/sftp profile. Direct (in-place) rsync/sftp "
            "profiles keep no previous release to revert to — switch the profile to atomic releases to enable "
            "instant rollback."));
    auto found = co_await repo::previous_successful_run(pool, profile.id, std::move(before_run_id));
    auto target_id = CO_TRY(std::move(found));
    if (!target_id)
        co_return std::optional<DeployPlan>{};
    auto read = co_await repo::get_run(pool, *target_id);
    const auto target = CO_TRY(std::move(read));
    // The target's id travels in the plan as rollback_of_run_id.
    auto plan = git_push ? build_git_push_rollback_plan(profile, target.run.id, target.run.live_revision_after)
                         : build_atomic_rollback_plan(profile, target.run.id, target.run.release_id);
    // A target that lacks the needed revision or release is an error here, unlike a missing
    // target, which is a successful empty answer.
    co_return std::optional<DeployPlan>{CO_TRY(std::move(plan))};
}

// Uses the same lookup as build_rollback_plan but no strategy check, so it also answers for
// profiles that deploy in place.
runtime::Task<Result<std::optional<std::string>>> previous_live_revision(std::shared_ptr<storage::Pool> pool,
                                                                         DeployProfile profile,
                                                                         std::optional<std::string> before_run_id) {
    auto found = co_await repo::previous_successful_run(pool, profile.id, std::move(before_run_id));
    auto target_id = CO_TRY(std::move(found));
    if (!target_id)
        co_return std::optional<std::string>{};
    auto read = co_await repo::get_run(pool, *target_id);
    const auto target = CO_TRY(std::move(read));
    co_return target.run.live_revision_after;
}

} // namespace services::deploy::rollback
