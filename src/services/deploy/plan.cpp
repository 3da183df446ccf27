// The plan builder and the plan records' enumerations.
#include "services/deploy/plan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "services/deploy/context.h"
#include "services/deploy/hook.h"
#include "services/deploy/shell_text.h"
#include "services/deploy/trust.h"
#include "storage/models/common.h"
#include "storage/models/host.h"

namespace services::deploy::model {

namespace {

// N is written out at each table and has to equal the number of entries. Too small does not
// compile; too large leaves a zeroed pair with an empty name at the end, and value_of would then
// accept an empty text as the enumerator with value 0.
template <class E, std::size_t N>
using NameTable = std::array<std::pair<E, std::string_view>, N>;

constexpr NameTable<DeployStepKind, 4> step_kinds{{{DeployStepKind::Sync, "sync"},
                                                   {DeployStepKind::LocalExec, "local_exec"},
                                                   {DeployStepKind::RemoteExec, "remote_exec"},
                                                   {DeployStepKind::Verify, "verify"}}};
constexpr NameTable<DeployStepTarget, 2> step_targets{{{DeployStepTarget::Local, "local"},
                                                       {DeployStepTarget::Ssh, "ssh"}}};
constexpr NameTable<DeployStepRisk, 3> step_risks{{{DeployStepRisk::Read, "read"},
                                                   {DeployStepRisk::Execute, "execute"},
                                                   {DeployStepRisk::Destructive, "destructive"}}};
// These texts are both written by as_str and matched by parse_step_status, so renaming one makes
// rows stored under the old text unreadable.
constexpr NameTable<DeployStepStatus, 8> step_statuses{{{DeployStepStatus::Pending, "pending"},
                                                        {DeployStepStatus::Approved, "approved"},
                                                        {DeployStepStatus::Rejected, "rejected"},
                                                        {DeployStepStatus::Running, "running"},
                                                        {DeployStepStatus::Success, "success"},
                                                        {DeployStepStatus::Failed, "failed"},
                                                        {DeployStepStatus::Cancelled, "cancelled"},
                                                        {DeployStepStatus::Skipped, "skipped"}}};
constexpr NameTable<DeployRunOutcome, 5> run_outcomes{{{DeployRunOutcome::Pending, "pending"},
                                                       {DeployRunOutcome::Running, "running"},
                                                       {DeployRunOutcome::Success, "success"},
                                                       {DeployRunOutcome::Failed, "failed"},
                                                       {DeployRunOutcome::Cancelled, "cancelled"}}};
constexpr NameTable<DeployRunKind, 3> run_kinds{{{DeployRunKind::Deploy, "deploy"},
                                                 {DeployRunKind::Rollback, "rollback"},
                                                 {DeployRunKind::HookInstall, "hook_install"}}};
constexpr NameTable<DeployTrigger, 2> triggers{{{DeployTrigger::User, "user"},
                                                {DeployTrigger::AiProposal, "ai_proposal"}}};
constexpr NameTable<RemoteRevisionSource, 3> revision_sources{{{RemoteRevisionSource::Probe, "probe"},
                                                               {RemoteRevisionSource::Stored, "stored"},
                                                               {RemoteRevisionSource::Unavailable, "unavailable"}}};

// A linear search over a handful of entries. A value outside the table gives an empty view; the
// others point at string literals, so the result may be kept for as long as the program runs.
template <class E, std::size_t N>
std::string_view name_of(const NameTable<E, N>& table, E value) {
    for (const auto& [entry, name] : table) {
        if (entry == value)
            return name;
    }
    return {};
}

// The match is exact, so "Sync" is not "sync". Failure is the DATABASE error, which fits stored
// texts; text typed by a user would need a different refusal.
template <class E, std::size_t N>
Result<E> value_of(const NameTable<E, N>& table, std::string_view text) {
    for (const auto& [entry, name] : table) {
        if (name == text)
            return entry;
    }
    return std::unexpected(AppError::database());
}

} // namespace

std::string_view as_str(DeployStepKind kind) { return name_of(step_kinds, kind); }
std::string_view as_str(DeployStepTarget target) { return name_of(step_targets, target); }
std::string_view as_str(DeployStepRisk risk) { return name_of(step_risks, risk); }
std::string_view as_str(DeployStepStatus status) { return name_of(step_statuses, status); }
std::string_view as_str(DeployRunOutcome outcome) { return name_of(run_outcomes, outcome); }
std::string_view as_str(DeployRunKind kind) { return name_of(run_kinds, kind); }
std::string_view as_str(DeployTrigger trigger) { return name_of(triggers, trigger); }
std::string_view as_str(RemoteRevisionSource source) { return name_of(revision_sources, source); }

// The enumerator's own spelling, "LocalExec" where as_str gives "local_exec", so the two are not
// interchangeable and the parsers do not accept this form. Having no default case lets a compiler
// warn when a new kind is not handled.
std::string_view display_name(DeployStepKind kind) {
    switch (kind) {
    case DeployStepKind::Sync: return "Sync";
    case DeployStepKind::LocalExec: return "LocalExec";
    case DeployStepKind::RemoteExec: return "RemoteExec";
    case DeployStepKind::Verify: return "Verify";
    }
    return {};
}

std::string_view display_name(DeployStepTarget target) {
    return target == DeployStepTarget::Local ? "Local" : "Ssh";
}

Result<DeployStepKind> parse_step_kind(std::string_view text) { return value_of(step_kinds, text); }
Result<DeployStepTarget> parse_step_target(std::string_view text) { return value_of(step_targets, text); }
Result<DeployStepRisk> parse_step_risk(std::string_view text) { return value_of(step_risks, text); }
Result<DeployStepStatus> parse_step_status(std::string_view text) { return value_of(step_statuses, text); }
Result<DeployRunOutcome> parse_run_outcome(std::string_view text) { return value_of(run_outcomes, text); }
Result<DeployRunKind> parse_run_kind(std::string_view text) { return value_of(run_kinds, text); }
Result<DeployTrigger> parse_trigger(std::string_view text) { return value_of(triggers, text); }

} // namespace services::deploy::model

namespace services::deploy::plan {

namespace {

using model::DeployProfile;
using model::DeployStep;
using model::DeployStepKind;
using model::DeployStepRisk;
using model::DeployStepTarget;

// ASCII blanks only, unlike the Unicode trimming described for the profile's own cleaning.
constexpr std::string_view blanks = " \t\n\r\f\v";

// The result is a view into the argument and is valid only while that text lives; `present` and
// `atomic_root` copy it into a string before returning.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The trimmed text, or none when it is absent or blank.
std::optional<std::string> present(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const auto trimmed = trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string{trimmed};
}

// How the preview of a remote step names the server: by the profile's host id, as the rollback
// previews do (the remote step builders are given only the profile).
std::string host_designation(const DeployProfile& profile) {
    return "host@" + profile.settings.host_id;
}

// Expects a root without a trailing slash, as atomic_root gives it: "/srv/app" and
// "rel_5_1a2b3c4d" make "/srv/app/releases/rel_5_1a2b3c4d".
std::string releases_directory(std::string_view root, std::string_view release_id) {
    return std::string{root} + "/releases/" + std::string{release_id};
}

// Sync by SFTP over the host's terminal session: the command names the transfer, the preview
// shows the source, the target and the excludes.
Result<DeployStep> sftp_sync_step(const DeployProfile& target_profile, const storage::models::Host& host,
                                  bool dry_run) {
    std::string source = TRY(sync::source_path(rsync_profile(target_profile)));
    // Brings a Windows path to forward slashes for the texts below: C:\site\dist is shown as
    // C:/site/dist.
    std::ranges::replace(source, '\\', '/');
    const std::string& directory = target_profile.settings.remote_path;
    const std::string destination = host.username + "@" + host.address + ":" + directory;
    std::string excludes;
    for (const auto& pattern : trust::merged_excludes(target_profile.settings.exclude_patterns)) {
        if (!excludes.empty())
            excludes += ", ";
        excludes += pattern;
    }
    if (excludes.empty())
        excludes = "<none>";

    DeployStep step;
    step.id = new_step_id("sync");
    step.kind = DeployStepKind::Sync;
    step.target = DeployStepTarget::Local;
    step.summary = (dry_run ? "Preview SFTP → " : "Sync files → ") + destination;
    step.command = (dry_run ? "echo preview sftp upload from " : "sftp upload from ") + source + " to " + destination;
    step.preview = "sftp://" + host.username + "@" + host.address + ":" + std::to_string(host.port) + directory +
                   "  (from " + source + ")\n  excludes: " + excludes +
                   "\n  (uses the active SSH session — no rsync binary required)";
    // A dry run only reads; a real transfer changes files at the destination and is marked
    // accordingly.
    step.risk = dry_run ? DeployStepRisk::Read : DeployStepRisk::Destructive;
    return step;
}

// The profile passed in is the sync target, whose remote path may already be a release directory,
// and not necessarily the saved one.
Result<DeployStep> rsync_sync_step(const DeployProfile& target_profile, const storage::models::Host& host,
                                   bool dry_run) {
    // The same dry_run value goes to the argument builder and to the summary and risk below. They
    // have to agree, or a step marked Read could carry a command that transfers files.
    const auto rsync = TRY(sync::build_rsync_argv(rsync_profile(target_profile), rsync_host(host), dry_run));
    const std::string destination = host.username + "@" + host.address + ":" + target_profile.settings.remote_path;
    DeployStep step;
    step.id = new_step_id("sync");
    step.kind = DeployStepKind::Sync;
    step.target = DeployStepTarget::Local;
    step.summary = (dry_run ? "Preview rsync → " : "Sync files → ") + destination;
    step.command = rsync.command_line;
    step.preview = rsync.display;
    step.risk = dry_run ? DeployStepRisk::Read : DeployStepRisk::Destructive;
    return step;
}

// Works from the saved profile, since a push has no release directory. The step is of kind Sync
// although git does the transfer, which is why a plan with a push still counts as having a sync.
Result<DeployStep> git_push_step(const DeployProfile& profile) {
    const auto push = TRY(git_push::build_git_push_argv(git_push_profile(profile)));
    DeployStep step;
    step.id = new_step_id("git_push");
    step.kind = DeployStepKind::Sync;
    step.target = DeployStepTarget::Local;
    step.summary = "Push " + profile.settings.branch + " → " + profile.settings.bare_repo_url.value_or("<no-url>");
    step.command = push.command_line;
    step.preview = push.display;
    step.risk = DeployStepRisk::Destructive;
    return step;
}

// Requires hook_install_path to be set, because it is dereferenced without a test; build_plan
// calls this only after `present` has found text in it.
Result<DeployStep> hook_install_step(const DeployProfile& profile) {
    // With git push the remote build and restart commands travel inside the hook instead of
    // becoming steps of their own, which is why build_plan adds those steps only in its other
    // branch.
    const auto inputs =
        TRY(hook::HookInputs::from_profile(profile.settings.remote_path, profile.settings.branch,
                                           profile.settings.remote_build_command, profile.settings.restart_command));
    const std::string& hook_path = *profile.settings.hook_install_path;
    DeployStep step;
    step.id = new_step_id("hook_install");
    step.kind = DeployStepKind::RemoteExec;
    step.target = DeployStepTarget::Ssh;
    step.summary = "Install post-receive hook at " + hook_path;
    // Two renderings nested: the hook's script is produced first and then handed to the command
    // that installs it at the path.
    step.command = hook::render_install_command(hook_path, hook::render_post_receive(inputs));
    step.preview = "ssh " + host_designation(profile) + " (install post-receive hook at " + hook_path + ")";
    step.risk = DeployStepRisk::Destructive;
    return step;
}

// Uses the text the validation returns, not the one passed in, for everything that follows. The
// target is Local, so the request is made from this machine and not from the server.
Result<DeployStep> health_check_step(std::string_view url) {
    const std::string checked = TRY(context::validate_health_check_url(url));
    DeployStep step;
    step.id = new_step_id("verify");
    step.kind = DeployStepKind::Verify;
    step.target = DeployStepTarget::Local;
    // The summary is shown and kept in the run's history: query values may be tokens.
    step.summary = "Health check GET " + redact_url_query(checked);
    // -f turns an HTTP status of 400 or above into a failing exit code, without which an error
    // page would count as healthy. -sS hides the progress meter but still prints errors, and
    // --max-time limits the whole request to 30 seconds.
    step.command = "curl -fsS --max-time 30 " + shell_quote(checked);
    step.preview = step.command;
    step.risk = DeployStepRisk::Read;
    return step;
}

// The remote build runs inside the synced directory unless the command already says where.
std::string remote_build_command(std::string_view command, std::string_view directory) {
    // A command with its own ";" or "&&", or one that begins with "cd ", is passed on unchanged:
    // "cd web && make" stays as it is, while "npm ci" for /srv/app gets a cd to that directory in
    // front. The "cd " test looks at the very start, so the caller passes trimmed text.
    if (command.find(';') != std::string_view::npos || command.find("&&") != std::string_view::npos ||
        command.starts_with("cd "))
        return std::string{command};
    return "cd " + shell_quote(directory) + " && " + std::string{command};
}

} // namespace

// "/srv/app//" becomes "/srv/app", and "/" becomes an empty text, so that a path appended with a
// leading slash is right in both cases.
std::string atomic_root(const DeployProfile& profile) {
    std::string_view root = trim(profile.settings.remote_path);
    while (root.ends_with('/'))
        root.remove_suffix(1);
    return std::string{root};
}

// The prefix only helps a reader. The UUID makes the id unique, which matters because one plan can
// hold several steps with the prefix "remote".
std::string new_step_id(std::string_view prefix) {
    return std::string{prefix} + "_" + storage::models::new_uuid();
}

// Looks like rel_1700000000_1a2b3c4d. The seconds come first and the random part tells apart two
// releases made within one second. A clock set before 1970 counts as 0, which keeps a minus sign
// out of the directory name.
std::string new_release_id() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The first group of the hyphenated form is the first 8 hex digits.
    return "rel_" + std::to_string(seconds < 0 ? 0 : seconds) + "_" + storage::models::new_uuid().substr(0, 8);
}

std::string shell_quote(std::string_view text) {
    return shell_text::shell_quote(text);
}

std::string activate_command(std::string_view root, std::string_view release_id) {
    return shell_text::activate_command(root, release_id);
}

// Returns a changed copy and leaves the saved profile alone. For an atomic profile with remote
// path "/srv/app/" and id rel_5_1a2b3c4d the copy points at "/srv/app/releases/rel_5_1a2b3c4d";
// without an id, or with the direct strategy, the path stays as it was. The steps that need the
// root must go on using the original, or they would look for releases inside a release.
DeployProfile sync_target_profile(const DeployProfile& profile, const std::optional<std::string>& release_id) {
    DeployProfile copy = profile;
    if (release_id && profile.settings.release_strategy == model::DeployReleaseStrategy::Atomic)
        copy.settings.remote_path = releases_directory(atomic_root(profile), *release_id);
    return copy;
}

// Masks the value of each query pair and keeps the names, so "/up?token=abc&v#top" becomes
// "/up?token=[REDACTED]&v#top". A pair without "=" and the fragment are copied as they are.
std::string redact_url_query(std::string_view url) {
    const auto question = url.find('?');
    if (question == std::string_view::npos)
        return std::string{url};
    const auto hash = url.find('#', question);
    const std::string_view query =
        url.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1);
    std::string out{url.substr(0, question + 1)};
    std::size_t start = 0;
    // Runs at least once, so an empty query adds an empty pair and "/up?" comes back unchanged.
    // The pass without a following "&" is the last.
    while (true) {
        const auto end = query.find('&', start);
        const std::string_view pair = query.substr(start, end == std::string_view::npos ? end : end - start);
        const auto equals = pair.find('=');
        // Cuts at the first "=", so a value that itself contains one is masked whole: "a=b=c"
        // gives "a=[REDACTED]".
        out += equals == std::string_view::npos ? std::string{pair} : std::string{pair.substr(0, equals + 1)} + "[REDACTED]";
        if (end == std::string_view::npos)
            break;
        out += '&';
        start = end + 1;
    }
    if (hash != std::string_view::npos)
        out += url.substr(hash);
    return out;
}

DeployStep local_exec_step(std::string command) {
    DeployStep step;
    step.id = new_step_id("local");
    step.kind = DeployStepKind::LocalExec;
    step.target = DeployStepTarget::Local;
    step.summary = "Local build (local)";
    // The preview is copied before the command is moved from; the other way round it would be
    // empty. remote_exec_step depends on the same order.
    step.preview = command;
    step.command = std::move(command);
    step.risk = DeployStepRisk::Execute;
    return step;
}

// The common base of the remote steps other than the hook installation. Its risk is Execute, and
// callers whose command does more raise it on the returned step. The preview quotes the command as
// one argument, which shows where it begins and ends.
DeployStep remote_exec_step(const DeployProfile& profile, std::string_view label, std::string command) {
    DeployStep step;
    step.id = new_step_id("remote");
    step.kind = DeployStepKind::RemoteExec;
    step.target = DeployStepTarget::Ssh;
    step.summary = std::string{label} + " (remote)";
    step.preview = "ssh " + host_designation(profile) + " " + shell_quote(command);
    step.command = std::move(command);
    step.risk = DeployStepRisk::Execute;
    return step;
}

// Needs the saved profile and not the copy from sync_target_profile, because the command is built
// from the root above the releases directory.
DeployStep activate_step(const DeployProfile& profile, std::string_view release_id) {
    return remote_exec_step(profile, "Activate release (atomic symlink swap)",
                            activate_command(atomic_root(profile), release_id));
}

// The script is rendered first, so a profile without a route is refused there and the placeholder
// in the label does not show up in a finished step. Risk is raised to Destructive because the
// script replaces a file under /etc/nginx and reloads the server.
Result<DeployStep> nginx_setup_step(const DeployProfile& profile) {
    std::string command = TRY(nginx::render_setup_command(nginx_profile(profile)));
    DeployStep step =
        remote_exec_step(profile, "Configure Nginx route " + profile.settings.nginx_route.value_or("<missing route>"),
                         std::move(command));
    step.risk = DeployStepRisk::Destructive;
    return step;
}

sync::RsyncProfile rsync_profile(const DeployProfile& profile) {
    return {.sync_strategy = std::string{model::sync_strategy_name(profile.settings.sync_strategy)},
            .local_path = profile.settings.local_path,
            .remote_path = profile.settings.remote_path,
            .build_local = profile.settings.build_local,
            .artifact_path = profile.settings.artifact_path,
            .exclude_patterns = profile.settings.exclude_patterns};
}

sync::RsyncHost rsync_host(const storage::models::Host& host) {
    return {.username = host.username, .address = host.address, .port = host.port};
}

git_push::GitPushProfile git_push_profile(const DeployProfile& profile) {
    return {.sync_strategy = std::string{model::sync_strategy_name(profile.settings.sync_strategy)},
            .local_path = profile.settings.local_path,
            .bare_repo_url = profile.settings.bare_repo_url,
            .branch = profile.settings.branch};
}

// remote_path is passed on without a release directory, since the script itself appends
// "/current/" to it.
nginx::NginxProfile nginx_profile(const DeployProfile& profile) {
    return {.id = profile.id,
            .nginx_enabled = profile.settings.nginx_enabled,
            .server_name = profile.settings.nginx_server_name,
            .route = profile.settings.nginx_route,
            .remote_path = profile.settings.remote_path};
}

// Puts the steps in the order they are meant to run. A full atomic plan is local build, prepare,
// sync, remote build, activate, restart, Nginx, health check, prune; a git push plan is hook,
// push, Nginx, health check; a dry run holds just the sync preview and, if a URL is set, the
// health check. The first builder that fails ends the whole call, so no partial plan is returned.
Result<model::DeployPlan> build_plan(const DeployProfile& profile, const storage::models::Host& host, bool dry_run) {
    if (trim(profile.settings.local_path).empty())
        return std::unexpected(AppError::validation("Local path is required to build a plan."));
    if (trim(profile.settings.remote_path).empty())
        return std::unexpected(AppError::validation("Remote path is required to build a plan."));
    // A plain substring test, stricter than a check by segment: "/srv/a..b" is refused as well as
    // "/srv/../etc".
    if (profile.settings.remote_path.find("..") != std::string::npos)
        return std::unexpected(AppError::validation("Remote path must not contain '..' traversal segments."));

    const bool git_push = profile.settings.sync_strategy == model::DeploySyncStrategy::GitPush;
    std::optional<std::string> release_id;
    // From here on the id is the only switch for atomic work: prepare, activate and prune are
    // added only when it is set. A dry run of an atomic profile gets none, so its preview is made
    // against the plain remote path.
    if (profile.settings.release_strategy == model::DeployReleaseStrategy::Atomic && !dry_run && !git_push)
        release_id = new_release_id();
    const std::string root = atomic_root(profile);

    std::vector<DeployStep> steps;
    if (git_push) {
        steps.push_back(TRY(git_push_step(profile)));
    } else {
        // Comes ahead of the sync so that the files the build writes are the ones transferred.
        if (!dry_run && profile.settings.build_local && profile.settings.build_command)
            steps.push_back(local_exec_step(*profile.settings.build_command));
        // `directory` refers into `target`, so `target` has to outlive the steps built in this
        // block.
        const DeployProfile target = sync_target_profile(profile, release_id);
        const std::string& directory = target.settings.remote_path;
        // The new directory is prepared before files are sent into it. `profile` is used here for
        // naming the host, while the path comes from `root`.
        if (release_id)
            steps.push_back(remote_exec_step(profile, "Prepare release directory",
                                             shell_text::prepare_command(root, *release_id)));
        if (profile.settings.sync_strategy == model::DeploySyncStrategy::Sftp)
            steps.push_back(TRY(sftp_sync_step(target, host, dry_run)));
        else
            steps.push_back(TRY(rsync_sync_step(target, host, dry_run)));
        if (!dry_run) {
            // The build runs in the synced directory, which for an atomic release is not live yet;
            // activating earlier would expose an unbuilt release.
            if (auto build = present(profile.settings.remote_build_command))
                steps.push_back(remote_exec_step(profile, "Remote build", remote_build_command(*build, directory)));
            if (release_id)
                steps.push_back(activate_step(profile, *release_id));
            // Follows activation, so that the service comes up on the new release and not on the
            // one it replaces.
            if (auto restart = present(profile.settings.restart_command))
                steps.push_back(remote_exec_step(profile, "Restart service", std::move(*restart)));
        }
    }

    if (!dry_run) {
        // The hook goes first so that it is in place when the pushed commits arrive.
        if (git_push && present(profile.settings.hook_install_path))
            steps.insert(steps.begin(), TRY(hook_install_step(profile)));
        // Added after activation, when the "current" path the route serves already leads to the
        // new release.
        if (profile.settings.nginx_enabled)
            steps.push_back(TRY(nginx_setup_step(profile)));
    }
    // Outside the dry-run test on purpose: the step is of risk Read, so a preview may include it.
    // It stands behind the changing steps, so it judges their result.
    if (present(profile.settings.health_check_url))
        steps.push_back(TRY(health_check_step(*profile.settings.health_check_url)));
    // Kept for the very end, so that the older releases are still on the server while the new one
    // is activated and checked.
    if (release_id) {
        steps.push_back(remote_exec_step(profile, "Prune old releases", shell_text::prune_command(root)));
        steps.back().risk = DeployStepRisk::Destructive;
    }

    model::DeployPlan plan;
    plan.profile_id = profile.id;
    plan.build_local = profile.settings.build_local;
    // Holds for both branches above, as each adds exactly one step of kind Sync or returns an
    // error.
    plan.has_sync = true;
    // Read before `steps` is moved into the plan below; after the move the vector could no longer
    // be relied on to hold them.
    plan.has_remote_exec =
        std::ranges::any_of(steps, [](const DeployStep& step) { return step.kind == DeployStepKind::RemoteExec; });
    plan.environment = profile.settings.environment;
    plan.release_id = std::move(release_id);
    plan.steps = std::move(steps);
    return plan;
}

} // namespace services::deploy::plan
