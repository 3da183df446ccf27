// The live revision probe: the command text, the session it runs on and how its answer reads.
#include "services/deploy/git_remote.h"

#include <utility>

#include "json/utf8.h"
#include "log/log.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "services/deploy/shell_text.h"
#include "services/ssh/service.h"
#include "services/ssh/session_handle.h"

namespace services::deploy::git_remote {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::deploy::git_remote";
constexpr std::string_view blanks = " \t\n\r\f\v";
// The exit status git ends with on a fatal error, such as a folder that is no repository.
constexpr std::uint32_t git_fatal_status = 128;

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

model::RemoteRevision unavailable(std::string note, std::int64_t probed_at = 0) {
    return {.revision = std::nullopt,
            .source = model::RemoteRevisionSource::Unavailable,
            .probed_at = probed_at,
            .note = std::move(note)};
}

// The session's answer to the probe command, or why there is none.
runtime::Task<Result<ssh::model::ExecResult>> run_probe(std::shared_ptr<ssh::service::SshService> ssh,
                                                        std::string host_id, std::string remote_path) {
    auto live = ssh->live_session(host_id);
    if (!live)
        co_return std::unexpected(
            AppError::validation("Connect to the host first \u2014 Deploy probes the live SSH session."));
    auto reply = live->exec_oneshot(build_probe_command(remote_path), probe_timeout_ms, probe_output_cap_bytes, {});
    auto answer = co_await runtime::receive(std::move(reply));
    if (!answer)
        co_return std::unexpected(AppError::conflict("Probe failed: channel closed"));
    if (!*answer)
        co_return std::unexpected(AppError::conflict("Probe failed: " + answer->error().message));
    co_return std::move(**answer);
}

} // namespace

std::string build_probe_command(std::string_view remote_path) {
    return "git -C " + shell_text::shell_quote(remote_path) + " rev-parse HEAD 2>/dev/null";
}

model::RemoteRevision revision_from_reply(const ssh::model::ExecResult& reply, std::int64_t probed_at) {
    const auto out = trimmed(json::to_utf8_lossy(reply.stdout_bytes));
    const auto err = trimmed(json::to_utf8_lossy(reply.stderr_bytes));
    // git's complaints go to /dev/null, so a folder outside any repository shows only as git's
    // fatal status 128 with nothing on standard output.
    const bool failed = reply.exit_status && *reply.exit_status != 0;
    if (out.empty() && (!failed || *reply.exit_status == git_fatal_status))
        return unavailable("Remote path is not a Git repository.", probed_at);
    if (failed) {
        auto note = "git exited with status " + std::to_string(*reply.exit_status);
        if (!err.empty())
            note += ": " + err;
        return unavailable(std::move(note), probed_at);
    }
    std::optional<std::string> note;
    if (reply.truncated)
        note = "Output was truncated.";
    else if (!err.empty())
        note = err;
    return {.revision = out, .source = model::RemoteRevisionSource::Probe, .probed_at = probed_at, .note = note};
}

runtime::Task<model::RemoteRevision> probe_remote_revision(std::shared_ptr<ssh::service::SshService> ssh,
                                                           model::DeployProfile profile) {
    if (!ssh)
        co_return unavailable("No SSH service attached.");
    auto probed = co_await run_probe(std::move(ssh), profile.settings.host_id, profile.settings.remote_path);
    if (!probed) {
        logging::warn(log_target, "remote revision probe failed",
                      {{"profile", profile.id}, {"error", probed.error().debug()}});
        co_return unavailable(probed.error().message);
    }
    // The probe holds no clock's owner yet: the process-wide clock stamps it.
    co_return revision_from_reply(*probed, runtime::default_clock().now_or_zero());
}

} // namespace services::deploy::git_remote
