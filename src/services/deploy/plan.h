// The step plan of a deployment: its records and their enumerations, and the builder that turns a
// deploy profile and its saved host into the ordered steps a deployment runs. The builder only
// composes texts: it runs nothing and touches no file. Pure functions (apart from the clock and
// the random ids); safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "services/deploy/git_push.h"
#include "services/deploy/model.h"
#include "services/deploy/nginx.h"
#include "services/deploy/sync.h"

namespace storage::models {
struct Host;
}

namespace services::deploy::model {

// Each enumeration has one text per value, the same in the database and in JSON; stored texts are
// read back only on an exact match, anything else is the DATABASE error.

// "sync", "local_exec", "remote_exec", "verify".
enum class DeployStepKind { Sync, LocalExec, RemoteExec, Verify };
// "local", "ssh".
enum class DeployStepTarget { Local, Ssh };
// "read", "execute", "destructive".
enum class DeployStepRisk { Read, Execute, Destructive };
// "pending", "approved", "rejected", "running", "success", "failed", "cancelled", "skipped".
enum class DeployStepStatus { Pending, Approved, Rejected, Running, Success, Failed, Cancelled, Skipped };
// "pending", "running", "success", "failed", "cancelled".
enum class DeployRunOutcome { Pending, Running, Success, Failed, Cancelled };
// "deploy", "rollback", "hook_install".
enum class DeployRunKind { Deploy, Rollback, HookInstall };
// "user", "ai_proposal".
enum class DeployTrigger { User, AiProposal };
// "probe", "stored", "unavailable".
enum class RemoteRevisionSource { Probe, Stored, Unavailable };

std::string_view as_str(DeployStepKind kind);
std::string_view as_str(DeployStepTarget target);
std::string_view as_str(DeployStepRisk risk);
std::string_view as_str(DeployStepStatus status);
std::string_view as_str(DeployRunOutcome outcome);
std::string_view as_str(DeployRunKind kind);
std::string_view as_str(DeployTrigger trigger);
std::string_view as_str(RemoteRevisionSource source);

// The names messages use for a step's kind and target: Sync, LocalExec, RemoteExec, Verify;
// Local, Ssh.
std::string_view display_name(DeployStepKind kind);
std::string_view display_name(DeployStepTarget target);

Result<DeployStepKind> parse_step_kind(std::string_view text);
Result<DeployStepTarget> parse_step_target(std::string_view text);
Result<DeployStepRisk> parse_step_risk(std::string_view text);
Result<DeployStepStatus> parse_step_status(std::string_view text);
Result<DeployRunOutcome> parse_run_outcome(std::string_view text);
Result<DeployRunKind> parse_run_kind(std::string_view text);
Result<DeployTrigger> parse_trigger(std::string_view text);

// One step of a plan. JSON keys in declaration order: id, kind, target, summary, command,
// preview, risk.
struct DeployStep {
    // A prefix, "_" and a UUID v4; the step's row in deploy_run_steps keeps it.
    std::string id;
    DeployStepKind kind = DeployStepKind::Sync;
    DeployStepTarget target = DeployStepTarget::Local;
    std::string summary;
    // What the executor runs.
    std::string command;
    // What the user is shown; not copied into the step's row.
    std::string preview;
    DeployStepRisk risk = DeployStepRisk::Read;

    bool operator==(const DeployStep&) const = default;
};

// The plan of one deployment. JSON keys in declaration order: profileId, steps, buildLocal,
// hasSync, hasRemoteExec, environment, rollbackOfRunId, releaseId (the last two written as null
// when absent).
struct DeployPlan {
    std::string profile_id{};
    std::vector<DeployStep> steps{};
    bool build_local = false;
    bool has_sync = false;
    bool has_remote_exec = false;
    DeployEnvironment environment = DeployEnvironment::Development;
    // Set only in a rollback's plan: the earlier successful run it restores.
    std::optional<std::string> rollback_of_run_id{};
    // Set only in an atomic deployment's plan.
    std::optional<std::string> release_id{};

    bool operator==(const DeployPlan&) const = default;
};

} // namespace services::deploy::model

namespace services::deploy::plan {

// The steps a deployment of the profile to the host runs, in order. VALIDATION for a blank local
// or remote path, a remote path holding "..", and whatever the command texts refuse.
Result<model::DeployPlan> build_plan(const model::DeployProfile& profile, const storage::models::Host& host,
                                     bool dry_run);

// The release root: the remote path trimmed and without its trailing "/" ("/" gives "").
std::string atomic_root(const model::DeployProfile& profile);
// The prefix, "_" and a new UUID v4.
std::string new_step_id(std::string_view prefix);
// "rel_", the Unix seconds (0 before 1970), "_" and 8 hex digits of a new UUID v4.
std::string new_release_id();
// The text in single quotes, each single quote written as '\''; an empty text gives ''.
std::string shell_quote(std::string_view text);
// Points <root>/current at <root>/releases/<release id> in one rename; fails, leaving `current`
// as it was, when that release directory does not exist.
std::string activate_command(std::string_view root, std::string_view release_id);
// A copy of the profile whose remote path is the release directory, for an atomic profile and a
// release id; the profile as it is otherwise.
model::DeployProfile sync_target_profile(const model::DeployProfile& profile,
                                         const std::optional<std::string>& release_id);

// The URL with every query value shown as [REDACTED] (a key without "=" stays as it is).
std::string redact_url_query(std::string_view url);

// The step builders of the plan.
model::DeployStep local_exec_step(std::string command);
model::DeployStep remote_exec_step(const model::DeployProfile& profile, std::string_view label, std::string command);
model::DeployStep activate_step(const model::DeployProfile& profile, std::string_view release_id);
Result<model::DeployStep> nginx_setup_step(const model::DeployProfile& profile);

// What the command texts read of a profile and its host.
sync::RsyncProfile rsync_profile(const model::DeployProfile& profile);
sync::RsyncHost rsync_host(const storage::models::Host& host);
git_push::GitPushProfile git_push_profile(const model::DeployProfile& profile);
nginx::NginxProfile nginx_profile(const model::DeployProfile& profile);

} // namespace services::deploy::plan
