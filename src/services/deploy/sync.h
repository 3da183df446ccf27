// The rsync command of a deployment: its argument vector, the same as a shell line for the plan,
// and the shorter display text. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "process/child.h"
#include "services/deploy/child_slot.h"

namespace services::deploy::sync {

// What the rsync command reads of a deploy profile (for an atomic deployment, the copy whose
// remote path is the release directory).
struct RsyncProfile {
    // "rsync", "git_push" or "sftp".
    std::string sync_strategy{};
    std::string local_path{};
    std::string remote_path{};
    bool build_local = false;
    std::optional<std::string> artifact_path{};
    std::vector<std::string> exclude_patterns{};
};

// What it reads of the saved host.
struct RsyncHost {
    std::string username{};
    std::string address{};
    std::uint16_t port = 22;
};

struct RsyncArgv {
    // "rsync" first, then its arguments.
    std::vector<std::string> argv{};
    // argv as one shell line, each word quoted only when it needs it.
    std::string command_line{};
    std::string display{};
};

// The local folder whose contents are sent, ending with "/". VALIDATION "artifactPath cannot be
// empty." when a local build's artifact path is only blanks and slashes.
Result<std::string> source_path(const RsyncProfile& profile);
std::string ensure_trailing_slash(std::string_view path);

// The transport never prompts and only trusts known host keys: "-e" always names the ssh client
// with BatchMode and StrictHostKeyChecking, and a port other than 22. VALIDATION for an exclude
// pattern that rsync would read as a filter rule (trust::check_no_rsync_rules).
Result<RsyncArgv> build_rsync_argv(const RsyncProfile& profile, const RsyncHost& host, bool dry_run);

// A child-process command for argv[0] with the rest as its arguments (no shell); the caller sets
// the streams. VALIDATION "rsync command arguments are empty." for an empty list.
Result<process::Options> build_subprocess(const std::vector<std::string>& argv);

// A run's rsync slot with a cancel of its own, which the run's cancel requests just before it
// kills what the slot holds: an rsync started after it is ended at once. Copies share the slot
// and the cancel.
struct RsyncHandle {
    std::shared_ptr<ChildSlot> slot = std::make_shared<ChildSlot>();
    std::stop_source cancel{};

    bool cancel_requested() const { return cancel.stop_requested(); }
    void request_cancel() { cancel.request_stop(); }
};

} // namespace services::deploy::sync
