// The live revision of a deploy profile's server side: one short `git rev-parse HEAD` run over the
// user's already connected terminal session for the profile's host. Nothing here opens a
// connection; without a connected session the revision is simply unavailable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "runtime/task.h"
#include "services/deploy/git_local.h"
#include "services/deploy/model.h"
#include "services/deploy/plan.h"
#include "services/ssh/model.h"

namespace services::ssh::service {
class SshService;
}

namespace services::deploy::model {

// What is live on the server. JSON keys in this order: revision, source, probedAt, note.
struct RemoteRevision {
    // The full commit id of the remote folder's HEAD; none when no probe found one.
    std::optional<std::string> revision{};
    RemoteRevisionSource source = RemoteRevisionSource::Unavailable;
    // Unix seconds of the probe's answer; 0 when no answer came.
    std::int64_t probed_at = 0;
    // Why there is no revision, or what to know about the one found.
    std::optional<std::string> note{};

    bool operator==(const RemoteRevision&) const = default;
};

// The answer of deploy_status and deploy_commit. JSON keys in this order: profileId, local,
// remote, aheadBy.
struct DeployStatus {
    std::string profile_id;
    git_local::LocalSnapshot local{};
    RemoteRevision remote{};
    // 0 when the local and the live revision are the same commit; unknown (none) otherwise, as no
    // commits are counted between differing revisions.
    std::optional<std::int64_t> ahead_by{};

    bool operator==(const DeployStatus&) const = default;
};

} // namespace services::deploy::model

namespace services::deploy::git_remote {

// Handed to the session's one-shot command, which enforces both.
inline constexpr std::uint64_t probe_timeout_ms = 4000;
inline constexpr std::size_t probe_output_cap_bytes = 16'384;

// `git -C '<remote path>' rev-parse HEAD 2>/dev/null`, the path as one single-quoted word for the
// server's shell (each ' written as '\'').
std::string build_probe_command(std::string_view remote_path);

// What a finished probe says, answered at `probed_at`: nothing on standard output with the exit
// status 0, none or git's fatal 128 is no repository; another non-zero status is git's failure;
// otherwise the output is the revision.
model::RemoteRevision revision_from_reply(const ssh::model::ExecResult& reply, std::int64_t probed_at);

// The live revision of the profile's remotePath (as stored, whatever its release strategy) through
// the host's live session (SshService::live_session). Never fails: without an SSH service, a
// session or an answer the revision is "unavailable" with a note saying why (a warning "remote
// revision probe failed" is logged for all of them but the missing SSH service), the note
// "Connect to the host first — Deploy probes the live SSH session." without a live session. A
// runtime task; the wait relies on the session's own time limit.
runtime::Task<model::RemoteRevision> probe_remote_revision(std::shared_ptr<ssh::service::SshService> ssh,
                                                           model::DeployProfile profile);

} // namespace services::deploy::git_remote
