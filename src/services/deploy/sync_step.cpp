// The sync step of a deploy run: rsync, git push or an SFTP upload over the host's session.
#include "services/deploy/sync_step.h"

#include <array>
#include <system_error>
#include <utility>

#include "error/os_error.h"
#include "json/utf8.h"
#include "process/run.h"
#include "runtime/runtime.h"
#include "services/deploy/git_local.h"
#include "services/deploy/plan.h"
#include "services/deploy/rollback.h"
#include "services/deploy/server_trust.h"
#include "services/deploy/trust.h"
#include "services/files/local_paths.h"
#include "services/git/git_run.h"
#include "services/ssh/service.h"
#include "storage/repositories/deploy_runs.h"
#include "storage/repositories/known_hosts.h"

namespace services::deploy::executor {

namespace {

using model::DeployProfile;

// Where a local build usually leaves what it produced, in the order they are looked for.
constexpr std::array<std::string_view, 4> build_output_folders{"dist", "build", "out", "public"};

// The six blanks that isspace accepts in the C locale; other Unicode spaces are kept as part of
// the text.
constexpr std::string_view blanks = " \t\n\r\f\v";

// Used when git itself succeeded but neither the hook's closing line nor an already live commit
// shows that the files were checked out.
constexpr std::string_view hook_not_finished =
    "The push was accepted, but the post-receive hook did not finish the deployment.";

// Returns a view into the argument, so the argument must outlive the result. Text made of blanks
// alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    // Without this test an all-blank text would reach substr with npos as its start, which throws.
    if (first == std::string_view::npos)
        return {};
    // For " ab " the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A folder that can be listed and holds at least one entry.
bool holds_entries(const std::filesystem::path& folder) {
    // The error_code overloads turn a missing or unreadable folder into false instead of an
    // exception.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return false;
    std::filesystem::directory_iterator entries(folder, error);
    // A failed open also leaves the iterator equal to the end, so both tests must pass before the
    // folder counts as filled.
    return !error && entries != std::filesystem::directory_iterator{};
}

// Shared by the rsync and git paths for the case where there is no pool to read known host keys
// from. They fail here instead of starting a child that could not check the server.
std::string untrusted_without_store(std::string_view address, std::uint16_t port) {
    return "The server key of " + storage::repositories::known_hosts::host_identity(address, port) +
           " is not trusted. Connect to the host in a terminal tab first to review it.";
}

// Local checks come first, then the trusted key, then the child, so a bad folder or exclude
// pattern is reported before the pool is needed. Each failure becomes a failed step, not an error
// of the task.
runtime::Task<StepOutcome> run_rsync_sync_step(ExecutorContext context, DeployProfile profile,
                                               storage::models::Host host) {
    DeployProfile copy = profile;
    // With a local build and no artifact path this searches the usual output folders. If "dist" is
    // the one found, the copy's artifact path becomes "dist" below, and both the check and the
    // command line then work from it.
    auto folder = sync_source_path(copy);
    if (!folder)
        co_return StepOutcome::failed(folder.error().message);
    // The command line must send the folder found here.
    if (copy.settings.build_local && !copy.settings.artifact_path)
        copy.settings.artifact_path = files::display_path(folder->filename());

    auto source = sync::source_path(plan::rsync_profile(copy));
    if (!source)
        co_return StepOutcome::failed(source.error().message);
    // source_path ends its result with "/", which tells rsync to send the folder's contents. The
    // check wants the folder itself, so "/p/app/dist/" is cut to "/p/app/dist" here while the
    // command keeps its slash.
    std::string source_folder = json::to_utf8_lossy(*source);
    while (source_folder.ends_with('/'))
        source_folder.pop_back();
    while (source_folder.ends_with('\\'))
        source_folder.pop_back();
    if (auto checked = validate_transfer_source(source_folder, copy.settings.build_local); !checked)
        co_return StepOutcome::failed(checked.error().message);

    auto argv = sync::build_rsync_argv(plan::rsync_profile(copy), plan::rsync_host(host), false);
    if (!argv)
        co_return StepOutcome::failed(argv.error().message);

    if (!context.pool)
        co_return StepOutcome::failed(untrusted_without_store(host.address, host.port));
    auto prepared = co_await server_trust::TrustedHostsFile::prepare(context.pool, host.address, host.port);
    if (!prepared)
        co_return StepOutcome::failed(prepared.error().message);
    // The file stays until rsync has ended.
    const server_trust::TrustedHostsFile trusted = std::move(*prepared);

    // The error branch below covers a command that could not be built. A failed start, a cancel or
    // a timeout arrives inside the outcome and is turned into a failed step by outcome_to_step.
    auto run = sync::run_rsync(server_trust::with_trusted_hosts(std::move(*argv), trusted), context.rsync_handle);
    auto outcome = co_await std::move(run);
    if (!outcome)
        co_return StepOutcome::failed(outcome.error().message);
    co_return outcome_to_step(*outcome);
}

// Whether the branch's commit already is what the profile's newest successful deploy left live:
// then git pushes nothing and no hook runs.
runtime::Task<bool> pushed_commit_is_live(std::shared_ptr<storage::Pool> pool, DeployProfile profile) {
    if (!pool)
        co_return false;
    // The lambda owns copies of the folder and the full ref name, so the blocking read borrows
    // nothing from this coroutine. Branch "main" is read as "refs/heads/main", which a tag of the
    // same name cannot match.
    auto read = [folder = profile.settings.local_path, ref = "refs/heads/" + profile.settings.branch] {
        return git_local::read_commit(folder, ref);
    };
    const std::optional<std::string> commit = co_await runtime::spawn_blocking(std::move(read));
    if (!commit)
        co_return false;
    auto newest = co_await storage::repositories::deploy_runs::previous_successful_run(pool, profile.id, std::nullopt);
    if (!newest || !*newest)
        co_return false;
    auto run = co_await storage::repositories::deploy_runs::get_run(pool, **newest);
    // live_revision_after is optional; a run that recorded none compares unequal to the commit and
    // gives false.
    co_return run && run->run.live_revision_after == *commit;
}

// How long the read of the server's branch before a rollback push may take.
constexpr std::chrono::seconds branch_read_limit{120};

// The revision the run's rollback restores: the live revision its target deploy recorded, checked
// again when the push is built.
runtime::Task<Result<std::string>> rollback_revision(std::shared_ptr<storage::Pool> pool,
                                                     std::optional<std::string> run_id) {
    // The path is this run, then the run it rolls back to, then that run's live revision. A break
    // at any of these links gives the same validation message, while a failed query passes on its
    // own error.
    if (!pool || !run_id)
        co_return std::unexpected(AppError::validation("Previous run has no live revision recorded."));
    auto read = co_await storage::repositories::deploy_runs::get_run(pool, *run_id);
    const auto run = CO_TRY(std::move(read));
    if (!run.run.rollback_of_run_id)
        co_return std::unexpected(AppError::validation("Previous run has no live revision recorded."));
    auto read_target = co_await storage::repositories::deploy_runs::get_run(pool, *run.run.rollback_of_run_id);
    const auto target = CO_TRY(std::move(read_target));
    if (!target.run.live_revision_after)
        co_return std::unexpected(AppError::validation("Previous run has no live revision recorded."));
    co_return *target.run.live_revision_after;
}

// What the server's branch holds now ("" when it does not exist), read with the push's trust.
runtime::Task<Result<std::string>> server_branch_revision(std::string url, std::string branch,
                                                          std::vector<std::string> environment) {
    // No tracking ref is read or updated: ls-remote asks the server directly. Output is capped at
    // 64 KiB, and the zero grace means that a read reaching the limit is killed without a waiting
    // period.
    git::Invocation listing{.args = {"ls-remote", url, "refs/heads/" + branch},
                            .environment = git::Environment::User,
                            .extra_environment = std::move(environment),
                            .options = {.cap = 64 * 1024,
                                        .limit = branch_read_limit,
                                        .grace = std::chrono::milliseconds::zero()}};
    auto run = git::run(std::move(listing));
    auto finished = co_await std::move(run);
    const auto listed = CO_TRY(std::move(finished));
    // Checked before the exit status, which describes git's own result only when git ended by
    // itself.
    if (listed.ended != process::Ended::Exited)
        co_return std::unexpected(AppError::conflict("Reading the server's branch timed out."));
    if (!listed.status.success())
        co_return std::unexpected(AppError::conflict("Could not read the server's branch: " +
                                                     std::string{trim(json::to_utf8_lossy(listed.err))}));
    // A view into listed, which stays alive until the text has been copied into the returned
    // string.
    const std::string_view out = listed.out;
    // A line has the form "<sha>\trefs/heads/main", so the text before the tab is the revision.
    // For a missing branch ls-remote still succeeds but prints nothing: end is npos, substr takes
    // the whole empty text and the result is "".
    const auto end = out.find_first_of("\t\n");
    co_return std::string{trim(out.substr(0, end))};
}

runtime::Task<StepOutcome> run_git_push_sync_step(model::DeployStep step, ExecutorContext context,
                                                  DeployProfile profile) {
    // Built for a rollback too, so a profile that cannot give an ordinary push stops here. The
    // rollback later replaces this argument vector with its leased one.
    auto push = git_push::build_git_push_argv(plan::git_push_profile(profile));
    if (!push)
        co_return StepOutcome::failed(push.error().message);
    // A rollback pushes the target's commit, rebuilt here from what the target recorded; the
    // stored command only says that this step is one.
    const bool is_rollback = step.command.find(rollback::lease_marker) != std::string::npos;
    std::optional<std::string> revision;
    if (is_rollback) {
        auto read = co_await rollback_revision(context.pool, context.run_id);
        if (!read)
            co_return StepOutcome::failed(read.error().message);
        // The built command is dropped; this call is made for its check, so an unusable revision
        // fails before a key is prepared or the server is contacted.
        if (auto checked = rollback::build_git_push_argv_for_sha(profile, *read); !checked)
            co_return StepOutcome::failed(checked.error().message);
        revision = std::move(*read);
    }

    // Declared at function level because the ssh command in the environment depends on this file.
    // It must outlast both the branch read and the push; inside the block below it would be
    // destroyed too early. It stays empty when the URL has no SSH endpoint.
    std::optional<server_trust::TrustedHostsFile> trusted;
    // What git gets besides its own environment: the trusted server key for a push over SSH.
    std::vector<std::string> environment;
    if (const auto endpoint = server_trust::ssh_endpoint_of_url(*profile.settings.bare_repo_url)) {
        if (!context.pool)
            co_return StepOutcome::failed(untrusted_without_store(endpoint->address, endpoint->port));
        auto prepared = co_await server_trust::TrustedHostsFile::prepare(context.pool, endpoint->address, endpoint->port);
        if (!prepared)
            co_return StepOutcome::failed(prepared.error().message);
        trusted.emplace(std::move(*prepared));
        environment.push_back("GIT_SSH_COMMAND=" + server_trust::git_ssh_command(*trusted));
    }

    // The lease names what the server's branch held just before the push: a push over a
    // concurrent change is refused, and the rollback needs no tracking ref.
    std::optional<std::string> server_revision;
    if (is_rollback) {
        // The environment is copied here, not moved, because the push below needs the same
        // entries.
        auto read = server_branch_revision(*profile.settings.bare_repo_url, profile.settings.branch, environment);
        auto current = co_await std::move(read);
        if (!current)
            co_return StepOutcome::failed(current.error().message);
        auto leased = rollback::build_leased_push_argv(profile, *revision, *current);
        if (!leased)
            co_return StepOutcome::failed(leased.error().message);
        push = std::move(*leased);
        // Kept for the hook check further down, which needs to know whether the push had anything
        // to change.
        server_revision = std::move(*current);
    }

    auto run = git_push::run_git_push(std::move(*push), context.git_push_handle, std::move(environment));
    auto outcome = co_await std::move(run);
    if (!outcome)
        co_return StepOutcome::failed(outcome.error().message);
    StepOutcome result = outcome_to_step(*outcome);
    // A failed push keeps its own result, and without an installed hook git's success is the final
    // word.
    if (result.status != model::DeployStepStatus::Success || !profile.settings.hook_install_path)
        co_return result;
    // git reports the push whatever the hook did: only the hook's last line says it deployed.
    if (result.stderr_text.find(hook_deployed_line(profile.settings.branch, profile.settings.remote_path)) !=
        std::string::npos)
        co_return result;
    // Nothing was pushed, so no hook ran: the commit already is the server's.
    bool live = false;
    if (is_rollback) {
        // If the branch was at the target revision before the push, git had nothing to update and
        // the hook had no reason to run. Any other value means a hook line was due and is missing.
        live = server_revision == revision;
    } else {
        // An ordinary push did not read the server's branch, so the local commit is compared with
        // what the newest successful run recorded.
        auto check = pushed_commit_is_live(context.pool, profile);
        live = co_await std::move(check);
    }
    if (live)
        co_return result;
    // Status and message change, while git's output and its exit code 0 stay: a failed step with
    // exit code 0 is therefore possible, and status is the field to test.
    result.status = model::DeployStepStatus::Failed;
    result.error_message = std::string{hook_not_finished};
    co_return result;
}

// Uploads through the host's session instead of a child process. The session is settled before the
// local folder is looked at, so a connection problem is reported ahead of a missing folder.
runtime::Task<StepOutcome> run_sftp_sync_step(ExecutorContext context, DeployProfile profile) {
    if (!context.ssh)
        co_return StepOutcome::failed("SFTP sync needs an active SSH service. Restart the app if this persists.");
    // An existing session is used as it is. Connecting on demand needs both the app and the pool,
    // so without either one the user is asked to open the host first.
    if (!context.ssh->session_for_host(context.host_id)) {
        if (!context.app || !context.pool)
            co_return StepOutcome::failed("SFTP sync needs an active SSH session. Open the host in a terminal tab first.");
        auto ensured = co_await context.ssh->ensure_session_for_host(context.host_id);
        if (!ensured)
            co_return StepOutcome::failed("SFTP sync needs an active SSH session for this host, and auto-connect failed: " +
                                          ensured.error().message);
    }

    auto folder = sync_source_path(profile);
    if (!folder)
        co_return StepOutcome::failed(folder.error().message);
    if (auto checked = validate_transfer_source(*folder, profile.settings.build_local); !checked)
        co_return StepOutcome::failed(checked.error().message);
    // Trimmed once and used for both the upload and the message, so " /srv/app " is sent to
    // "/srv/app". A path of blanks alone is refused before a request is made.
    const std::string remote{trim(profile.settings.remote_path)};
    if (remote.empty())
        co_return StepOutcome::failed("remotePath is empty.");

    ssh::model::SftpUploadRequest request{.local_dir = *folder,
                                          .remote_dir = remote,
                                          .excludes = trust::merged_excludes(profile.settings.exclude_patterns)};
    auto upload = context.ssh->sftp_upload_dir(context.host_id, std::move(request));
    auto report = co_await std::move(upload);
    if (!report)
        co_return StepOutcome::failed(report.error().message);
    // No child ran, so exit code 0 is set by hand to give the step the same shape as a successful
    // rsync or git one.
    co_return StepOutcome{.status = model::DeployStepStatus::Success,
                          .exit_code = 0,
                          .stdout_text = "Uploaded " + std::to_string(report->files) + " files (" +
                                         std::to_string(report->bytes) + " bytes) to " + remote,
                          .stderr_text = {},
                          .error_message = std::nullopt,
                          .truncated = false};
}

} // namespace

// Decides the path, not whether it is usable: a configured localPath or artifactPath is returned
// without touching the disk, and callers pass it to validate_transfer_source. The search for
// output folders is the one case that looks at the disk.
Result<std::filesystem::path> sync_source_path(const DeployProfile& profile) {
    if (!profile.settings.build_local)
        return strip_trailing_slash(profile.settings.local_path);
    if (profile.settings.artifact_path) {
        std::string_view relative = trim(*profile.settings.artifact_path);
        // A leading slash would make the right side absolute, and joining "/p/app" with "/dist"
        // gives "/dist". Blanks go first so that the slash is seen: " /dist/ " becomes "dist/" and
        // then "/p/app/dist". A value of "//" ends up empty and is refused.
        while (relative.starts_with('/'))
            relative.remove_prefix(1);
        if (relative.empty())
            return std::unexpected(AppError::validation("artifactPath cannot be empty."));
        return strip_trailing_slash(std::filesystem::path{profile.settings.local_path} /
                                    std::filesystem::path{relative});
    }
    std::vector<std::filesystem::path> found;
    for (const auto name : build_output_folders) {
        auto candidate = std::filesystem::path{profile.settings.local_path} / name;
        // An empty folder does not count, so an empty "dist" beside a filled "build" still gives
        // "build".
        if (holds_entries(candidate))
            found.push_back(std::move(candidate));
    }
    if (found.empty())
        return std::unexpected(AppError::validation(
            "Local build output was not found; set artifactPath or produce dist, build, out, or public."));
    // The order of the list does not break a tie: with both "dist" and "public" filled, the user
    // has to choose.
    if (found.size() > 1)
        return std::unexpected(AppError::validation(
            "Local build produced multiple possible output directories; set artifactPath explicitly."));
    return found.front();
}

std::filesystem::path strip_trailing_slash(const std::filesystem::path& path) {
    std::string text = files::display_path(path);
    // Removes one separator, not a run of them: "app//" becomes "app/".
    if (text.ends_with('/') || text.ends_with('\\'))
        text.pop_back();
    return text;
}

Result<void> validate_transfer_source(const std::filesystem::path& folder, bool is_build_output) {
    const std::string shown = files::display_path(folder);
    std::error_code error;
    // status follows symbolic links, so a link to a folder is accepted as that folder.
    const auto status = std::filesystem::status(folder, error);
    if (error || !std::filesystem::exists(status))
        return std::unexpected(AppError::validation("Deployment source does not exist: " + shown));
    if (!std::filesystem::is_directory(status))
        return std::unexpected(AppError::validation("Deployment source is not a directory: " + shown));
    std::filesystem::directory_iterator entries(folder, error);
    // Must come before the emptiness test: after a failed open the iterator equals the end, and an
    // unreadable folder would be reported as empty.
    if (error)
        return std::unexpected(
            AppError::conflict("Could not inspect deployment source: " + error::os_error_text(error.value())));
    // Iteration skips "." and "..", but hidden files count as content. The flag changes the
    // wording of the message, not the check.
    if (entries == std::filesystem::directory_iterator{})
        return std::unexpected(AppError::validation(std::string{"The "} +
                                                    (is_build_output ? "local build output" : "project source") +
                                                    " directory is empty: " + shown));
    return {};
}

StepOutcome outcome_to_step(const sync::RsyncOutcome& outcome) {
    // With no exit code there is no finished process to describe, for example when rsync could not
    // be started, so the failure text stands alone.
    if (outcome.error_message && !outcome.exit_code)
        return StepOutcome::failed(*outcome.error_message);
    // Exit code 23 gives a failed step that keeps its output and has no separate message. A
    // missing exit code compares unequal to 0 and so also counts as failed.
    return {.status = outcome.exit_code == 0 ? model::DeployStepStatus::Success : model::DeployStepStatus::Failed,
            .exit_code = outcome.exit_code ? std::optional<std::int64_t>{*outcome.exit_code} : std::nullopt,
            .stdout_text = outcome.stdout_text,
            .stderr_text = outcome.stderr_text,
            .error_message = std::nullopt,
            .truncated = outcome.truncated};
}

// For branch "main" and path "/srv/app" this is "post-receive: deployed main -> /srv/app". The git
// push step searches for this exact text, so a change in wording or spacing here must match what
// the hook prints, or finished deployments are reported as failed.
std::string hook_deployed_line(std::string_view branch, std::string_view remote_path) {
    return "post-receive: deployed " + std::string{branch} + " -> " + std::string{remote_path};
}

runtime::Task<StepOutcome> run_sync_step(model::DeployStep step, ExecutorContext context, DeployProfile profile,
                                         storage::models::Host host) {
    // Each strategy takes over the arguments it needs: the host goes to rsync alone and the step
    // to git push alone. Without a default label, compilers can warn when a new strategy is not
    // handled.
    switch (profile.settings.sync_strategy) {
    case model::DeploySyncStrategy::Rsync:
        co_return co_await run_rsync_sync_step(std::move(context), std::move(profile), std::move(host));
    case model::DeploySyncStrategy::GitPush:
        co_return co_await run_git_push_sync_step(std::move(step), std::move(context), std::move(profile));
    case model::DeploySyncStrategy::Sftp:
        co_return co_await run_sftp_sync_step(std::move(context), std::move(profile));
    }
    // Reached when the stored value matches none of the enumerators above; it ends as a failed
    // step instead of running off the end of the coroutine.
    co_return StepOutcome::failed("Unknown sync strategy.");
}

} // namespace services::deploy::executor
